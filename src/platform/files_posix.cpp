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

std::error_code portable_error(std::error_code code) {
  if (code.category() == std::system_category()) {
    return std::error_code(code.value(), std::generic_category());
  }
  return code;
}

namespace {

// One step's result: the errno it ended with, or what the fault seam says instead.
int step_error(bool ok, FileStep step, const fs::path& path) {
  int error = ok ? 0 : errno;
  if (int injected = injected_fault(step, path)) return injected;
  return error;
}

int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

bool write_file_atomically(const fs::path& path, std::string_view content, FileError* error) {
  auto fail = [&](int code, const char* what) {
    if (error) {
      *error = {std::error_code(code, std::generic_category()),
                std::string(what) + " " + path.string() + ": " + std::strerror(code)};
    }
    return false;
  };
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  int code = step_error(bool(fd), FileStep::create, path);
  if (code != 0) {
    if (fd) ::unlink(temp.c_str());
    return fail(code, "cannot write beside");
  }
  // From here on the temporary file goes again whatever fails.
  code = write_all(fd.get(), content);
  if (int injected = injected_fault(FileStep::write, path)) code = injected;
  if (code == 0) code = step_error(::fsync(fd.get()) == 0, FileStep::sync, path);
  // Some file systems (network ones, those with quotas) report a full disk only here.
  int closed = step_error(::close(fd.release()) == 0, FileStep::close, path);
  if (code == 0) code = closed;
  if (code == 0) {
    code = injected_fault(FileStep::rename, path);
    if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
  }
  if (code != 0) {
    ::unlink(temp.c_str());
    return fail(code, "cannot replace");
  }
  // The rename reaches the disk only with the folder. A folder that cannot be opened for
  // reading or a file system that cannot flush folders leaves nothing more to do.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) {
    code = step_error(::fsync(dir_fd.get()) == 0, FileStep::sync_folder, path);
    if (code != 0 && code != EINVAL && code != ENOTSUP)
      return fail(code, "cannot flush the folder of");
  }
  return true;
}

bool make_private_directory(const fs::path& path) {
  // Each missing folder is made for the user alone, parents too, as the desktop's base
  // directory rules ask.
  fs::path made;
  struct stat info {};
  for (const auto& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST &&
        (::stat(made.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
      return false;
    }
  }
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // A folder of someone else (a shared data folder set up by an administrator) is left as it is.
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    ::chmod(path.c_str(), info.st_mode & 0700);
  }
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
