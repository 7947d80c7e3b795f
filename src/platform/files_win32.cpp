#ifdef _WIN32

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/files.hpp"
#include "platform/win32_text.hpp"

namespace zanfo::platform {

namespace fs = std::filesystem;

bool write_file_atomically(const fs::path& path, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  temp +=
      L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".tmp";
  win32::UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  bool ok = true;
  while (ok && !content.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 30));
    DWORD written = 0;
    ok = ::WriteFile(file.get(), content.data(), chunk, &written, nullptr) != 0;
    content.remove_prefix(written);
  }
  ok = ok && ::FlushFileBuffers(file.get()) != 0;
  file.reset();
  ok = ok && ::MoveFileExW(temp.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) ::DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace zanfo::platform

#endif
