#include "code_bridge/bindings.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/files.hpp"

namespace zanfo::code_bridge {

namespace fs = std::filesystem;

const char* const kBindingsFileName = "modo-code-bindings.json";

namespace {

enum class FileState { missing, usable, unusable };

struct Loaded {
  FileState state = FileState::missing;
  nlohmann::json bindings = nlohmann::json::object();
};

Loaded read_bindings(const fs::path& path) {
  Loaded loaded;
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return loaded;
  loaded.state = FileState::unusable;
  std::ifstream in(path, std::ios::binary);
  if (!in) return loaded;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return loaded;
  auto value = parse_json(text);
  if (!value || !value->is_object()) return loaded;
  loaded.state = FileState::usable;
  loaded.bindings = std::move(*value);
  return loaded;
}

// The first free name among "<file>.bad", "<file>.bad.1", "<file>.bad.2", ...
fs::path keep_aside_name(const fs::path& path) {
  fs::path candidate = path;
  candidate += ".bad";
  for (int n = 1;; ++n) {
    std::error_code ec;
    if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) return candidate;
    candidate = path;
    candidate += ".bad." + std::to_string(n);
  }
}

}  // namespace

std::optional<fs::path> bindings_path(const shell::Shell& shell) {
  auto dir = shell.data_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  return *dir / kBindingsFileName;
}

nlohmann::json load_bindings(const shell::Shell& shell) {
  auto path = bindings_path(shell);
  if (!path) return nlohmann::json::object();
  return read_bindings(*path).bindings;
}

std::string bindings_text(const nlohmann::json& bindings) {
  return bindings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void store_binding(const shell::Shell& shell, const std::string& project_id,
                   const std::string& path) {
  auto file = bindings_path(shell);
  if (!file) return;
  Loaded loaded = read_bindings(*file);
  if (loaded.state == FileState::unusable) {
    std::error_code ec;
    fs::rename(*file, keep_aside_name(*file), ec);
    // Never overwrite what could not be kept aside.
    if (ec) return;
  }
  loaded.bindings[project_id] = path;
  platform::write_file_atomically(*file, bindings_text(loaded.bindings));
}

void handle_get_binding(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id,
                        const nlohmann::json& message) {
  std::string project_id = text_member(message, "projectId");
  nlohmann::json bindings = load_bindings(shell);
  auto it = bindings.find(project_id);
  nlohmann::json path = nullptr;
  if (it != bindings.end() && it->is_string()) path = *it;
  reply(shell, ctx, req_id, true, {{"path", path}});
}

void handle_set_binding(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id,
                        const nlohmann::json& message) {
  std::string project_id = text_member(message, "projectId");
  if (!project_id.empty()) store_binding(shell, project_id, text_member(message, "path"));
  reply(shell, ctx, req_id, true, {{"ok", true}});
}

void handle_pick_folder(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id) {
  shell.pick_folder(ctx.window, [&shell, ctx, req_id](std::optional<std::string> folder) {
    nlohmann::json path = nullptr;
    if (folder) path = *folder;
    reply(shell, ctx, req_id, true, {{"path", path}});
  });
}

}  // namespace zanfo::code_bridge
