// Filling the placeholders of a built-in text (a script's "__ZANFO_…__" names) with values.
#pragma once

#include <string>
#include <string_view>

namespace zanfo::config {

// Every occurrence of `name`, left to right; what is put in is never searched again, so no
// value can make another placeholder.
inline std::string fill_placeholder(std::string_view text, std::string_view name,
                                    std::string_view value) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto found = text.find(name, at);
    if (found == std::string_view::npos) break;
    out.append(text, at, found - at);
    out.append(value);
    at = found + name.size();
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace zanfo::config
