#include "shell/state_file.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace zanfo::shell {

std::optional<nlohmann::json> read_state_object(const std::filesystem::path& path) {
  std::error_code error;
  auto text = platform::read_file(path, error);
  // A folder in the file's place is in the way of every save, as an unparsable file would be.
  if (!text && error != std::errc::is_a_directory) return std::nullopt;
  auto parsed = nlohmann::json::parse(text.value_or(std::string()), nullptr, false);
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
