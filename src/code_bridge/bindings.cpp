#include "code_bridge/bindings.hpp"

#include <simdjson.h>

#include <system_error>

#include "platform/files.hpp"

namespace zanfo::code_bridge {

namespace fs = std::filesystem;

const char* const kBindingsFileName = "modo-code-bindings.json";

const std::string_view kBindingsUnreadable = "não foi possível ler o arquivo de vínculos: ";
const std::string_view kBindingsUnwritable = "não foi possível gravar o vínculo: ";
const std::string_view kBindingsNotKeptAside =
    "não foi possível guardar à parte o arquivo de vínculos danificado: ";

namespace {

// missing: no file (a new one may be written); unparsable: read, but not a JSON object (kept
// aside before a new one is written); unreadable: could not be read right now (left alone).
enum class FileState { missing, usable, unparsable, unreadable };

struct Loaded {
  FileState state = FileState::missing;
  nlohmann::json bindings = nlohmann::json::object();
  std::string error;
};

Loaded read_bindings(const fs::path& path) {
  Loaded loaded;
  std::error_code error;
  auto text = platform::read_file(path, error);
  if (!text) {
    // Links are followed: a link to a file that does not exist yet is a missing file.
    if (error == std::errc::no_such_file_or_directory) return loaded;
    loaded.state = FileState::unreadable;
    loaded.error = error.message();
    return loaded;
  }
  loaded.state = FileState::unparsable;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return loaded;
  loaded.state = FileState::usable;
  loaded.bindings = std::move(*value);
  return loaded;
}

// The file a chain of symbolic links ends at, so that a linked bindings file is updated where
// it lives instead of being replaced by a plain file.
fs::path link_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

std::optional<fs::path> bindings_path_in(const std::optional<fs::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  // The user's alone, as at start, also when it was removed while the program runs.
  platform::make_private_directory(*data_dir);
  return *data_dir / kBindingsFileName;
}

std::optional<fs::path> bindings_path(const shell::Shell& shell) {
  return bindings_path_in(shell.data_dir());
}

nlohmann::json load_bindings(const std::optional<fs::path>& data_dir) {
  auto path = bindings_path_in(data_dir);
  if (!path) return nlohmann::json::object();
  return read_bindings(*path).bindings;
}

std::optional<std::string> bound_folder(const std::optional<fs::path>& data_dir,
                                        std::string_view project_id) {
  if (!data_dir) return std::nullopt;
  std::error_code error;
  auto text = platform::read_file(*data_dir / kBindingsFileName, error);
  if (!text) return std::nullopt;
  // Read as the full parse reads it (a byte order mark skipped, lone surrogates replaced,
  // nesting bounded), but without building a tree of every binding: this runs for every
  // question a page asks, and the tree cost twenty times the rest of the read.
  std::string_view json = *text;
  if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  std::string fixed = replace_lone_surrogates(json);
  simdjson::dom::parser parser;
  if (parser.allocate(fixed.size(), kMaxJsonDepth) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object members;
  if (parser.parse(fixed).get_object().get(members) != simdjson::SUCCESS) {
    // simdjson refuses integers past 64 bits, which the full parse reads as numbers: a file it
    // cannot read (rare, and then no speed is needed) is read the full way, so both agree.
    auto value = parse_json(*text);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find(std::string(project_id));
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  // The last of repeated members counts, as in the full parse.
  std::optional<std::string> folder;
  for (auto member : members) {
    if (member.key != project_id) continue;
    std::string_view value;
    if (member.value.get_string().get(value) == simdjson::SUCCESS) {
      folder = std::string(value);
    } else {
      folder.reset();
    }
  }
  return folder;
}

std::string bindings_text(const nlohmann::json& bindings) {
  return bindings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> store_binding(const std::optional<fs::path>& data_dir,
                                         const std::string& project_id, const std::string& path) {
  auto link = bindings_path_in(data_dir);
  if (!link) return std::nullopt;
  fs::path file = link_target(*link);
  Loaded loaded = read_bindings(file);
  if (loaded.state == FileState::unreadable) return std::string(kBindingsUnreadable) + loaded.error;
  platform::FileError error;
  if (loaded.state == FileState::unparsable) {
    // Never overwrite what could not be kept aside.
    if (!platform::keep_aside(file, &error)) {
      return std::string(kBindingsNotKeptAside) + platform::failure_text(error);
    }
  }
  loaded.bindings[project_id] = path;
  // A failed write leaves the file as it was; the page learns that the binding was not stored.
  if (!platform::write_file_atomically(file, bindings_text(loaded.bindings), &error)) {
    return std::string(kBindingsUnwritable) + platform::failure_text(error);
  }
  return std::nullopt;
}

void handle_get_binding(shell::Shell& shell, Workers& workers, const WindowContext& ctx,
                        const std::string& req_id, const nlohmann::json& message) {
  workers.in_order(ctx, req_id,
                   [data_dir = shell.data_dir(),
                    project_id = text_member(message, "projectId")](const platform::StopSource&) {
                     auto folder = bound_folder(data_dir, project_id);
                     return Answer{true, {{"path", folder ? nlohmann::json(*folder) : nullptr}}};
                   });
}

void handle_set_binding(shell::Shell& shell, Workers& workers, const WindowContext& ctx,
                        const std::string& req_id, const nlohmann::json& message) {
  std::string project_id = text_member(message, "projectId");
  if (project_id.empty()) return reply(shell, ctx, req_id, true, {{"ok", true}});
  workers.in_order(ctx, req_id,
                   [data_dir = shell.data_dir(), project_id = std::move(project_id),
                    path = text_member(message, "path")](const platform::StopSource&) {
                     if (auto error = store_binding(data_dir, project_id, path)) {
                       return Answer{false, {{"error", *error}}};
                     }
                     return Answer{true, {{"ok", true}}};
                   });
}

void handle_pick_folder(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id) {
  shell.pick_folder(ctx.window, [&shell, ctx, req_id](std::optional<std::string> folder) {
    nlohmann::json path = nullptr;
    if (folder) path = *folder;
    reply(shell, ctx, req_id, true, {{"path", path}});
  });
}

}  // namespace zanfo::code_bridge
