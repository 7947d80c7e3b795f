// Which local folder belongs to which project of the hosted application, kept in one small
// JSON file in the application's data folder, and the native folder picker.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "code_bridge/wire.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

extern const char* const kBindingsFileName;

// The bindings file's path, creating the data folder when missing; nothing when the shell
// cannot resolve the data folder.
std::optional<std::filesystem::path> bindings_path(const shell::Shell& shell);

// The file's members, as a JSON object; empty when the file is missing or unusable.
nlohmann::json load_bindings(const shell::Shell& shell);

// Records one binding. A file that exists but cannot be read or parsed is kept aside under a
// ".bad" name first, so nothing stored is lost; the file is then replaced atomically.
void store_binding(const shell::Shell& shell, const std::string& project_id,
                   const std::string& path);

// The bindings file's written form: two-space indentation, members in byte order, no line
// feed at the end.
std::string bindings_text(const nlohmann::json& bindings);

void handle_get_binding(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id,
                        const nlohmann::json& message);
void handle_set_binding(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id,
                        const nlohmann::json& message);
void handle_pick_folder(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id);

}  // namespace zanfo::code_bridge
