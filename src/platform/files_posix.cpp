#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace zanfo::platform {

namespace fs = std::filesystem;

bool write_file_atomically(const fs::path& path, std::string_view content, std::string* error) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    if (error) *error = "cannot write beside " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  while (ok && !content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      content.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (error) *error = "cannot replace " + path.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk only with the folder.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) ::fsync(dir_fd.get());
  return true;
}

namespace {
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
}  // namespace

std::optional<std::string> read_file(const fs::path& path, std::error_code& error) {
  error.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing folder on the way is as missing as the file.
    error = std::error_code(errno == ENOTDIR ? ENOENT : errno, std::generic_category());
    return std::nullopt;
  }
  struct stat info {};
  std::string content;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      return std::nullopt;
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::vector<DirectoryEntry>> read_directory(const std::string& path,
                                                          const StopSource* stop) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  while (true) {
    if (stop && entries.size() % 1024 == 0 && stop->stop_requested()) return std::nullopt;
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    // The end, or a folder that can no longer be read (EIO, a stale handle): retrying could
    // return the same error for ever.
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Most file systems say an entry's kind as they list it; the others are asked for it,
    // without following a link. An entry that cannot be asked (gone since the listing, an I/O
    // error) is left out.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  return entries;
}

}  // namespace zanfo::platform

#endif
