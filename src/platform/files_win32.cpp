/*
 * Replaces a file in one step, makes folders, reads whole files and lists folders on Windows. A
 * write goes to a temporary file beside the target, which is flushed and closed before it is
 * renamed over the target, so a failure before the rename leaves the old content in place. The
 * steps of a write also ask the fault seam, whose errors then take the same path as real ones.
 * Inside a write, errors are Win32 codes; they leave as std::error_code, mapped to generic values
 * where a case exists.
 */
#ifdef _WIN32

// clang-format off
#include "platform/win32_text.hpp"
// clang-format on
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zanfo::platform {

namespace fs = std::filesystem;

namespace {

// Serves both the SID text and the descriptor below: the calls that make them require LocalFree
// for the release.
struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

// A security descriptor whose protected DACL lets only the user that runs us in: the files hold
// the user's own data, and the folder's inheritable entries must not widen that.
std::unique_ptr<void, LocalFreeDeleter> owner_only_descriptor() {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return nullptr;
  win32::UniqueHandle token(raw_token);
  // The first call only reports the size needed, the second fills the buffer. The SID that
  // TOKEN_USER points to lies in that buffer too, so the buffer must live until the SID has become
  // text.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return nullptr;
  wchar_t* sid_text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                &sid_text)) {
    return nullptr;
  }
  std::unique_ptr<void, LocalFreeDeleter> sid_owner(sid_text);
  // P shuts out inherited entries, and the single A entry grants FA, full file access. For the SID
  // S-1-5-18 the text is D:P(A;;FA;;;S-1-5-18).
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return nullptr;
  }
  return std::unique_ptr<void, LocalFreeDeleter>(descriptor);
}

// Another program (a virus scanner, a backup tool, an editor) may hold the file open for a
// moment; the rename is tried again for about a second before the write gives up.
bool replace_with_retries(const fs::path& from, const fs::path& to, DWORD& error) {
  using namespace std::chrono_literals;
  // At most thirteen tries with twelve pauses between them: 10, 20, 40 and 80 ms, then eight of
  // 100 ms, 950 ms in all.
  auto pause = 10ms;
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    error = ::GetLastError();
    // These errors can come from another program's open handle and may pass; any other ends the
    // attempts at once. Access denied can also be lasting, and then costs the whole wait.
    bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == 12) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, 100ms);
  }
}

}  // namespace

// Lets callers compare with std::errc values as on POSIX. A code without a case keeps the system
// category, so its value and message are not lost.
std::error_code portable_error(std::error_code code) {
  if (code.category() != std::system_category()) return code;
  switch (code.value()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
      return std::make_error_code(std::errc::io_error);
    default:
      return code;
  }
}

namespace {

// The fault seam speaks errno values; a few of them stand for the system's own codes.
DWORD injected_win32_fault(FileStep step, const fs::path& path) {
  switch (injected_fault(step, path)) {
    case 0:
      return ERROR_SUCCESS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EIO:
      return ERROR_IO_DEVICE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// GetLastError is read before the seam is asked, because later calls may overwrite it. An injected
// fault replaces even a success, so a caller can hold an open handle and an error at once.
DWORD step_error(bool ok, FileStep step, const fs::path& path) {
  DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  if (DWORD injected = injected_win32_fault(step, path)) return injected;
  return error;
}

}  // namespace

bool write_file_atomically(const fs::path& path, std::string_view content, FileError* error) {
  static std::atomic<unsigned> counter{0};
  auto fail = [&](DWORD code, const char* what) {
    if (error) {
      std::error_code system(static_cast<int>(code), std::system_category());
      *error = {portable_error(system),
                std::string(what) + " " + path.string() + ": " + win32::error_text(code)};
    }
    return false;
  };
  // The same folder means the rename needs no copy to another volume. The process id and the
  // counter keep writers apart: process 1234 may use a.txt.1234-1.tmp, then a.txt.1234-2.tmp.
  fs::path temp = path;
  temp +=
      L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".tmp";
  auto descriptor = owner_only_descriptor();
  if (!descriptor) return fail(::GetLastError(), "cannot protect");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  win32::UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD code = step_error(bool(file), FileStep::create, path);
  if (code != ERROR_SUCCESS) {
    // The handle is open here only when the fault was injected. The file was opened without
    // sharing, so it must be closed before it can be deleted.
    if (file) {
      file.reset();
      ::DeleteFileW(temp.c_str());
    }
    return fail(code, "cannot write beside");
  }
  bool ok = true;
  while (ok && !content.empty()) {
    // WriteFile takes a 32-bit length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB. The view then
    // shrinks by what was really written, and a short write simply continues.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 30));
    DWORD written = 0;
    ok = ::WriteFile(file.get(), content.data(), chunk, &written, nullptr) != 0;
    content.remove_prefix(written);
  }
  code = step_error(ok, FileStep::write, path);
  if (code == ERROR_SUCCESS) {
    code = step_error(::FlushFileBuffers(file.get()) != 0, FileStep::sync, path);
  }
  // Closed even after a failure, since the open handle would block the rename and the deletion;
  // the earlier error is the one reported. release() keeps the destructor from closing the handle
  // again.
  DWORD closed = step_error(::CloseHandle(file.release()) != 0, FileStep::close, path);
  if (code == ERROR_SUCCESS) code = closed;
  // Asked before the real rename, so an injected fault leaves the target untouched.
  if (code == ERROR_SUCCESS) code = injected_win32_fault(FileStep::rename, path);
  // On failure `code` holds the last attempt's error.
  if (code == ERROR_SUCCESS && replace_with_retries(temp, path, code)) return true;
  ::DeleteFileW(temp.c_str());
  return fail(code, "cannot replace");
}

// The folders of the user's profile are the user's own already; they are only made.
bool make_private_directory(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

std::optional<std::string> read_file(const fs::path& path, std::error_code& error) {
  error.clear();
  auto status = fs::status(path, error);
  // The type is checked before `error`, which a missing file may set as well; this way the caller
  // gets the portable code.
  if (status.type() == fs::file_type::not_found) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  if (error) return std::nullopt;
  if (status.type() == fs::file_type::directory) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string content;
  if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    error = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  return content;
}

std::optional<std::vector<DirectoryEntry>> read_directory(const std::string& path,
                                                          const StopSource* stop) {
  std::error_code ec;
  fs::directory_iterator it(path_from_utf8(path), ec);
  if (ec) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A folder that can no longer be read ends the listing with what it has.
    if (ec) break;
    // Checked before the first entry and whenever the count kept is a multiple of 1024. A stop
    // discards the partial list.
    if (stop && entries.size() % 1024 == 0 && stop->stop_requested()) return std::nullopt;
    std::error_code status_ec;
    // Asks about the link itself, not its target, so a link to a folder is not marked as a folder.
    auto status = it->symlink_status(status_ec);
    if (status_ec) continue;
    entries.push_back(
        {path_to_utf8(it->path().filename()), status.type() == fs::file_type::directory});
  }
  return entries;
}

}  // namespace zanfo::platform

#endif
