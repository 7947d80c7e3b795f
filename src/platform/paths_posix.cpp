/*
 * Finds the executable's folder, the home folder and programs on a search path on POSIX systems. A
 * lookup by name alone picks its folder list first, PATH or the system's default, and hands it to
 * the one function that searches. Text and paths convert without change, byte for byte.
 */
#ifndef _WIN32

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"

namespace zanfo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
  std::error_code ec;
#ifdef __linux__
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#else
  fs::path exe;
  ec = std::make_error_code(std::errc::not_supported);
#endif
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> home_dir() {
  if (auto home = environment_variable("HOME"); home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit, hence the other size. The strings of `entry` lie
  // in this buffer, so the folder is copied into a path before returning.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> find_program_in(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    auto colon = search_path.find(':');
    std::string_view dir = search_path.substr(0, colon);
    // Of "/usr/bin::bin:/bin" only the first and last pieces are searched; the empty one and "bin"
    // are relative.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      // Folders can carry the execute bit too, so access() alone would not do.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_program(std::string_view name) {
  if (auto path = environment_variable("PATH")) return find_program_in(name, *path);
  std::string fallback(256, '\0');
  std::size_t n = ::confstr(_CS_PATH, fallback.data(), fallback.size());
  // confstr counts the closing null: "/bin:/usr/bin" gives 14 and is cut to 13 below. Zero means
  // no value, and more than 256 that the text did not fit.
  if (n == 0 || n > fallback.size()) return find_program_in(name, "/usr/bin:/bin");
  fallback.resize(n - 1);
  return find_program_in(name, fallback);
}

bool is_path_separator(char c) {
  return c == '/';
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::string(text));
}

std::string path_to_utf8(const fs::path& path) {
  return path.native();
}

}  // namespace zanfo::platform

#endif
