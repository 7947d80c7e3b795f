#include "shell/state_file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/files.hpp"

namespace zanfo::shell {

std::optional<nlohmann::json> read_state_object(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    platform::keep_aside(path);
    return std::nullopt;
  }
  return parsed;
}

bool write_state_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return platform::write_file_atomically(path, text);
}

}  // namespace zanfo::shell
