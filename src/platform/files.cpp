#include <system_error>

#include "platform/files.hpp"

namespace zanfo::platform {

namespace fs = std::filesystem;

bool keep_aside(const fs::path& path) {
  fs::path candidate = path;
  candidate += ".bad";
  for (int n = 1; n < 10000; ++n) {
    std::error_code ec;
    if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) {
      fs::rename(path, candidate, ec);
      return !ec;
    }
    candidate = path;
    candidate += ".bad." + std::to_string(n);
  }
  return false;
}

}  // namespace zanfo::platform
