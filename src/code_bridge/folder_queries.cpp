#include "code_bridge/folder_queries.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "code_bridge/text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zanfo::code_bridge {

namespace fs = std::filesystem;

GitStatus parse_git_status(std::string_view output) {
  std::string text = make_valid_utf8(output);
  std::string_view rest = text;
  GitStatus status;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::size_t length = char_count(line);
    if (length < 3) continue;
    if (line.substr(0, 3) == "## ") {
      std::string_view branch = line.substr(3);
      branch = branch.substr(0, branch.find("..."));
      branch = branch.substr(0, branch.find(' '));
      status.branch = std::string(branch);
      continue;
    }
    if (length == 3) continue;
    std::size_t two = char_offset(line, 2);
    std::size_t three = char_offset(line, 3);
    status.files.push_back(
        {std::string(line.substr(three)), std::string(trim_space(line.substr(0, two)))});
  }
  return status;
}

nlohmann::json git_status(const std::string& path, std::chrono::milliseconds limit) {
  nlohmann::json not_a_repo = {{"repo", false}};
  if (path.empty()) return not_a_repo;
  auto git = platform::find_program("git");
  if (!git) return not_a_repo;
  platform::SpawnOptions options;
  options.program = *git;
  // A repository's own configuration must not run a command on our behalf (fsmonitor), and
  // the query must never take the user's index lock or wait for a password prompt.
  options.args = {"-c", "core.fsmonitor=false", "-C", path, "status", "--porcelain=v1", "-b"};
  options.extra_env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
  options.stdin_mode = platform::Stdio::null;
  options.stderr_mode = platform::Stdio::null;
  auto run = platform::run_to_completion(std::move(options), limit);
  if (run.status != platform::RunStatus::finished || run.exit_status != 0) return not_a_repo;
  GitStatus status = parse_git_status(run.output);
  nlohmann::json files = nlohmann::json::array();
  for (auto& file : status.files) {
    files.push_back({{"path", std::move(file.path)}, {"status", std::move(file.status)}});
  }
  return {{"branch", std::move(status.branch)}, {"files", std::move(files)}, {"repo", true}};
}

void sort_tree_entries(std::vector<TreeEntry>& entries) {
  struct Keyed {
    bool is_dir;
    std::string key;
    TreeEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) {
    keyed.push_back({entry.is_dir, to_lower(entry.name), std::move(entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

std::vector<TreeEntry> list_tree(const std::string& path) {
  static constexpr std::array<std::string_view, 7> kSkipped = {
      ".git", "dist", ".svn", "build", "vendor", "target", "node_modules"};
  std::vector<TreeEntry> entries;
  if (path.empty()) return entries;
  std::error_code ec;
  fs::directory_iterator it(platform::path_from_utf8(path), ec);
  if (ec) return entries;
  bool ends_with_separator = platform::is_path_separator(path.back());
  const char kSeparator = static_cast<char>(fs::path::preferred_separator);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = make_valid_utf8(platform::path_to_utf8(it->path().filename()));
    if (std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) continue;
    std::error_code status_ec;
    auto status = it->symlink_status(status_ec);
    if (status_ec) continue;
    TreeEntry entry;
    entry.is_dir = status.type() == fs::file_type::directory;
    entry.path = ends_with_separator ? path + name : path + kSeparator + name;
    entry.name = std::move(name);
    entries.push_back(std::move(entry));
  }
  sort_tree_entries(entries);
  return entries;
}

void handle_git_status(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id,
                       const nlohmann::json& message) {
  reply(shell, ctx, req_id, true, git_status(text_member(message, "path")));
}

void handle_list_tree(shell::Shell& shell, const WindowContext& ctx, const std::string& req_id,
                      const nlohmann::json& message) {
  nlohmann::json entries = nlohmann::json::array();
  for (auto& entry : list_tree(text_member(message, "path"))) {
    entries.push_back({{"isDir", entry.is_dir},
                       {"name", std::move(entry.name)},
                       {"path", std::move(entry.path)}});
  }
  reply(shell, ctx, req_id, true, {{"entries", std::move(entries)}});
}

}  // namespace zanfo::code_bridge
