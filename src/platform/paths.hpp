// Where things are: the running executable, the user's home, programs on the search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zanfo::platform {

// The folder that holds the running executable.
std::optional<std::filesystem::path> executable_dir();

// The user's home folder.
std::optional<std::filesystem::path> home_dir();

// An environment variable as UTF-8 text; nothing when unset or not valid text.
std::optional<std::string> environment_variable(const char* name);

// Searches the folders of `search_path` (written like the PATH variable) in order for an
// executable file called `name`. Relative folders are skipped: the application's working
// directory says nothing about where programs are installed.
std::optional<std::filesystem::path> find_program_in(std::string_view name,
                                                     std::string_view search_path);

// The same search over the application's own PATH (the system default when it is unset).
std::optional<std::filesystem::path> find_program(std::string_view name);

#ifdef _WIN32
// The user's roaming application data folder (FOLDERID_RoamingAppData), where a program keeps
// what follows the user from machine to machine, and the local one (FOLDERID_LocalAppData), for
// what belongs to this machine only; nothing when Windows cannot say.
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();
#endif

bool is_path_separator(char c);

// Paths from and to UTF-8 text. On POSIX systems a path is its bytes; on Windows the text is
// converted from and to UTF-16.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace zanfo::platform
