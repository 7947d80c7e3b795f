/*
 * Answers questions about paths on Windows, talking to the system in UTF-16 and to callers in
 * UTF-8 or paths. The home folder comes from the environment, the application data folders from
 * the shell. The program search tries every candidate ending in one folder before it moves to the
 * next, so the order of folders counts for more than the order of extensions.
 */
#ifdef _WIN32

#include <shlobj.h>

#include <cwchar>
#include <cwctype>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"
#include "platform/win32_text.hpp"

namespace zanfo::platform {

namespace fs = std::filesystem;
using win32::narrow;
using win32::widen;

std::optional<fs::path> executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A result equal to the buffer's size means the path was cut short, so the buffer grows from
    // 260 to 520, 1040 and so on until there is room to spare.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<fs::path> home_dir() {
  if (auto profile = environment_variable("USERPROFILE"); profile && !profile->empty()) {
    return path_from_utf8(*profile);
  }
  return std::nullopt;
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name = widen(name);
  DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  // The first call counts the closing null, this one does not: "abc" gives 4, then 3. A variable
  // set to empty text gives 1, then 0, and is returned as empty text, not as unset.
  n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  value.resize(n);
  // Text that does not survive the round trip (a lone surrogate) is not valid text.
  int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                                    static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
  if (bytes == 0 && !value.empty()) return std::nullopt;
  return narrow(value);
}

std::optional<fs::path> find_program_in(std::string_view name, std::string_view search_path) {
  // A separator or a drive colon in the name could lead outside the listed folders.
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  std::vector<std::wstring> extensions;
  fs::path base = path_from_utf8(name);
  if (base.has_extension()) {
    // One empty ending, so the name is tried exactly as it stands.
    extensions.emplace_back();
  } else {
    std::string pathext = environment_variable("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    std::string_view rest = pathext;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      if (semi != 0) extensions.push_back(widen(rest.substr(0, semi)));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  while (true) {
    auto semi = search_path.find(';');
    std::string_view dir = search_path.substr(0, semi);
    // Entries may be quoted; the quotes are not part of the folder's name.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    fs::path folder = path_from_utf8(dir);
    // "tools", "\tools" and "C:tools" all depend on the current folder or drive, so none of them
    // counts as absolute.
    if (!dir.empty() && folder.is_absolute()) {
      for (const auto& ext : extensions) {
        fs::path candidate = folder / base;
        candidate += ext;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
      }
    }
    if (semi == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(semi + 1);
  }
}

std::optional<fs::path> find_program(std::string_view name) {
  return find_program_in(name, environment_variable("PATH").value_or(""));
}

namespace {

// Asked of the shell rather than read from APPDATA or LOCALAPPDATA: the variables can be unset
// or stale (a redirected profile), and the program reads no other variable than the agent's.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder);
  std::optional<fs::path> path;
  // Copied before the shell's memory is released, which must happen even when the call failed.
  // Because of KF_FLAG_DONT_VERIFY the folder may not exist yet.
  if (SUCCEEDED(hr) && folder && *folder) path = fs::path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

}  // namespace

std::optional<fs::path> roaming_app_data_dir() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> local_app_data_dir() {
  return known_folder(FOLDERID_LocalAppData);
}

bool is_path_separator(char c) {
  return c == '\\' || c == '/';
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(widen(text));
}

std::string path_to_utf8(const fs::path& path) {
  return narrow(path.native());
}

}  // namespace zanfo::platform

#endif
