#include "shell/state_file.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/files.hpp"

namespace zanfo::shell {

std::optional<nlohmann::json> read_state_object(const std::filesystem::path& path,
                                                bool* replaceable) {
  if (replaceable) *replaceable = true;
  std::error_code error;
  auto text = platform::read_file(path, error);
  // A folder in the file's place is in the way of every save, as an unparsable file would be.
  if (!text && error != std::errc::is_a_directory) return std::nullopt;
  // The parser would take a NUL for the end of the text and ignore what follows.
  if (text && text->find('\0') != std::string::npos) text = std::string();
  auto parsed = nlohmann::json::parse(text.value_or(std::string()), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    platform::FileError kept;
    if (!platform::keep_aside(path, &kept)) {
      std::fprintf(stderr, "aviso: %s fica como está e não será regravado: %s\n",
                   path.string().c_str(), platform::failure_text(kept).c_str());
      if (replaceable) *replaceable = false;
    }
    return std::nullopt;
  }
  return parsed;
}

bool write_state_file(const std::filesystem::path& path, const std::string& text) {
  platform::make_private_directory(path.parent_path());
  platform::FileError error;
  bool written = platform::write_file_atomically(path, text, &error);
  // Said once while a file keeps failing (placements are saved at every move), and again once
  // it was written in between.
  static std::mutex mutex;
  static std::set<std::filesystem::path> failing;
  std::lock_guard lock(mutex);
  if (written) {
    failing.erase(path);
  } else if (failing.insert(path).second) {
    std::fprintf(stderr, "aviso: não foi possível gravar %s (%s); o arquivo anterior fica\n",
                 path.string().c_str(), platform::failure_text(error).c_str());
  }
  return written;
}

}  // namespace zanfo::shell
