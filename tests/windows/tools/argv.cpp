// A Windows helper for the tests run under Wine: a handler the system starts for an address.
// Writes the arguments it was started with, one a line (UTF-8), to the file that the variable
// ZANFO_TEST_ARGV_FILE names, all at once (written beside it, then renamed over it).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/win32_text.hpp"

int wmain(int argc, wchar_t** argv) {
  wchar_t target[MAX_PATH] = {};
  if (!::GetEnvironmentVariableW(L"ZANFO_TEST_ARGV_FILE", target, MAX_PATH)) return 2;
  std::string text;
  for (int i = 1; i < argc; ++i) text += zanfo::platform::win32::narrow(argv[i]) + "\n";
  std::wstring partial = std::wstring(target) + L".partial";
  HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return ::MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
