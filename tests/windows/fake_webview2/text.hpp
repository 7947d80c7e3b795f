// UTF-16 (the SDK's strings) to and from UTF-8 (JSON's), for the engine's JSON texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zanfo::fake_webview2 {

inline std::string narrow(std::wstring_view text) {
  // The conversion call rejects a length of zero, so empty text returns before reaching it.
  if (text.empty()) return {};
  // This first call only measures. The explicit length keeps a terminator out of the count: L"é",
  // one unit, gives 2.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // With flags 0, malformed UTF-8 becomes U+FFFD instead of failing. The size counts UTF-16 units:
  // a four-byte emoji gives 2.
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace zanfo::fake_webview2
