// Which local folder belongs to which project of the hosted application, kept in one small
// JSON file in the application's data folder, and the native folder picker.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "code_bridge/wire.hpp"
#include "code_bridge/workers.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

extern const char* const kBindingsFileName;
extern const std::string_view kBindingsUnreadable;
// The beginnings of the answers when a binding could not be stored: the write failed (a full
// disk, a read-only folder, a quota), or a damaged file could not be moved out of the way first.
// The cause follows in plain words.
extern const std::string_view kBindingsUnwritable;
extern const std::string_view kBindingsNotKeptAside;

// The bindings file's path in the data folder, creating the folder when missing; nothing when
// there is no data folder.
std::optional<std::filesystem::path> bindings_path_in(
    const std::optional<std::filesystem::path>& data_dir);
std::optional<std::filesystem::path> bindings_path(const shell::Shell& shell);

// The file's members, as a JSON object; empty when the file is missing or unusable.
nlohmann::json load_bindings(const std::optional<std::filesystem::path>& data_dir);

// The folder bound to `project_id`, or nothing: no file, an unusable one, no such member, or
// one that is not a string. Reads the file as load_bindings does, without creating anything.
std::optional<std::string> bound_folder(const std::optional<std::filesystem::path>& data_dir,
                                        std::string_view project_id);

// Records one binding. A file that was read but does not parse is kept aside under a ".bad"
// name first, so nothing stored is lost; a file that cannot be read right now is left alone
// and its error text returned. The file is replaced atomically, where a link points to; a
// failed write or move aside answers its error text and leaves every file as it was.
std::optional<std::string> store_binding(const std::optional<std::filesystem::path>& data_dir,
                                         const std::string& project_id, const std::string& path);

// The bindings file's written form: two-space indentation, members in byte order, no line
// feed at the end.
std::string bindings_text(const nlohmann::json& bindings);

// Both run on the workers' ordered lane: the file is read and written off the UI thread, in
// the order the pages asked.
void handle_get_binding(shell::Shell& shell, Workers& workers, const WindowContext& ctx,
                        const std::string& req_id, const nlohmann::json& message);
void handle_set_binding(shell::Shell& shell, Workers& workers, const WindowContext& ctx,
                        const std::string& req_id, const nlohmann::json& message);
void handle_pick_folder(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id);

}  // namespace zanfo::code_bridge
