#include "code_bridge/folder_queries.hpp"

#include <optional>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "code_bridge/text.hpp"
#include "code_bridge/wire.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zanfo::code_bridge {

const std::string_view kGitNotStarted = "falha ao executar o git: ";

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

namespace {

// A git run for a query about a folder that may come from anywhere (an unpacked archive, a
// clone): nothing of the application's own git environment (GIT_DIR, GIT_CONFIG_PARAMETERS,
// ...) leaks in, no transport may run (a partial clone's lazy fetch could start any command
// through "ext::"), no password prompt, and the user's index lock is never taken.
platform::SpawnOptions git_command(const fs::path& git, const std::string& path,
                                   std::vector<std::string> args,
                                   const std::vector<std::pair<std::string, std::string>>& config) {
  platform::SpawnOptions options;
  options.program = git;
  options.args = {"--no-pager", "-C", path};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.removed_env_prefix = "GIT_";
  options.extra_env = {{"GIT_OPTIONAL_LOCKS", "0"},
                       {"GIT_TERMINAL_PROMPT", "0"},
                       {"GIT_ALLOW_PROTOCOL", ""},
                       {"GIT_NO_LAZY_FETCH", "1"}};
  // Settings given through the environment take precedence over every configuration file and
  // carry any name (a driver may be called "a=b"), unlike "-c".
  options.extra_env.emplace_back("GIT_CONFIG_COUNT", std::to_string(config.size()));
  for (std::size_t i = 0; i < config.size(); ++i) {
    options.extra_env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), config[i].first);
    options.extra_env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), config[i].second);
  }
  options.stdin_mode = platform::Stdio::null;
  options.stderr_mode = platform::Stdio::null;
  return options;
}

}  // namespace

std::optional<RepoConfig> read_repo_config(const fs::path& git, const std::string& path,
                                           std::chrono::milliseconds limit,
                                           const platform::StopSource* stop, std::string& error) {
  RepoConfig config;
  auto run = platform::run_to_completion(
      git_command(git, path,
                  {"config", "-z", "--get-regexp",
                   R"(^(filter\..*|extensions\.partialclone|remote\..*\.promisor)$)"},
                  {}),
      limit, stop);
  if (run.status == platform::RunStatus::not_started) {
    error = std::move(run.error);
    return std::nullopt;
  }
  // Cut short, it may have said nothing yet of a driver that status would run.
  if (run.status != platform::RunStatus::finished) return std::nullopt;
  std::string_view rest = run.output;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::string_view key = entry.substr(0, entry.find('\n'));
    if (!key.starts_with("filter.")) {
      config.partial_clone = true;
      continue;
    }
    // filter.<driver>.<variable>; the driver's name may itself hold dots.
    std::string_view driver = key.substr(7);
    auto dot = driver.rfind('.');
    if (dot == std::string_view::npos) continue;
    driver = driver.substr(0, dot);
    if (std::find(config.filter_drivers.begin(), config.filter_drivers.end(), driver) ==
        config.filter_drivers.end()) {
      config.filter_drivers.emplace_back(driver);
    }
  }
  return config;
}

nlohmann::json git_status(const std::string& path, std::chrono::milliseconds limit,
                          const platform::StopSource* stop) {
  nlohmann::json not_a_repo = {{"repo", false}};
  if (path.empty() || path.find('\0') != std::string::npos) return not_a_repo;
  auto git = platform::find_program("git");
  if (!git) return not_a_repo;
  auto deadline = platform::Clock::now() + limit;
  // Git that cannot be started (no descriptors, no processes left) says nothing about the
  // folder: that is an error, not a folder outside a repository.
  std::string error;
  auto not_started = [&] { return nlohmann::json{{"error", std::string(kGitNotStarted) + error}}; };
  auto config_read = read_repo_config(*git, path, limit, stop, error);
  if (!config_read) return error.empty() ? not_a_repo : not_started();
  const RepoConfig& repo = *config_read;
  // Every way in which status could start a program named by the folder is switched off:
  // filter drivers (a driver named in the attributes runs only when configured, so emptying
  // each configured one covers them all; "required" would otherwise fail the status), the
  // file system monitor hook, hooks, and the git runs inside submodules (their own config
  // could name filters; "dirty" still reports a submodule at another commit).
  std::vector<std::pair<std::string, std::string>> config = {{"core.fsmonitor", "false"},
                                                             {"core.hooksPath", "/dev/null"}};
  for (const auto& driver : repo.filter_drivers) {
    for (const char* variable : {"clean", "smudge", "process"}) {
      config.emplace_back("filter." + driver + "." + variable, "");
    }
    config.emplace_back("filter." + driver + ".required", "false");
  }
  std::vector<std::string> args = {"status", "--porcelain=v1", "-b", "--ignore-submodules=dirty"};
  // A partial clone lacks blobs that rename detection would read, and may not fetch them.
  if (repo.partial_clone) args.emplace_back("--no-renames");
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::Clock::now());
  auto run = platform::run_to_completion(git_command(*git, path, std::move(args), config),
                                         std::max(left, std::chrono::milliseconds(0)), stop);
  if (run.status == platform::RunStatus::not_started) {
    error = std::move(run.error);
    return not_started();
  }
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
    std::uint32_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed.push_back({entries[i].is_dir, to_lower(entries[i].name), static_cast<std::uint32_t>(i)});
  }
  // The index breaks ties, which keeps equal keys in their order without a stable sort.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (int c = a.key.compare(b.key); c != 0) return c < 0;
    return a.index < b.index;
  });
  std::vector<TreeEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keyed) sorted.push_back(std::move(entries[k.index]));
  entries = std::move(sorted);
}

TreeListing list_tree(const std::string& path, const platform::StopSource* stop) {
  static constexpr std::array<std::string_view, 7> kSkipped = {
      ".git", "dist", ".svn", "build", "vendor", "target", "node_modules"};
  TreeListing listing;
  if (path.empty() || path.find('\0') != std::string::npos) return listing;
  auto read = platform::read_directory(path, stop);
  if (!read) return listing;
  listing.folder = platform::is_path_separator(path.back())
                       ? path
                       : path + static_cast<char>(fs::path::preferred_separator);
  listing.entries.reserve(read->size());
  for (auto& entry : *read) {
    std::string name = make_valid_utf8(entry.name);
    if (std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) continue;
    listing.entries.push_back({entry.is_dir, std::move(name)});
  }
  read.reset();
  sort_tree_entries(listing.entries);
  return listing;
}

Answer tree_answer(const TreeListing& listing, std::size_t piece_bytes) {
  // The folder's part of every path is written once; a path's JSON text is the folder's text
  // without its closing quote followed by the name's text without its opening one.
  std::string folder = compact_json(listing.folder);
  folder.pop_back();
  shell::ReplyPieces pieces(piece_bytes);
  std::string item;
  for (const auto& entry : listing.entries) {
    std::string name = compact_json(entry.name);
    item = R"({"isDir":)";
    item += entry.is_dir ? "true" : "false";
    item += R"(,"name":)";
    item += name;
    item += R"(,"path":)";
    item += folder;
    item.append(name, 1);
    item += '}';
    pieces.add(item);
  }
  Answer answer;
  auto taken = pieces.take();
  if (taken.size() <= 1) {
    answer.text = R"({"entries":)" + (taken.empty() ? std::string("[]") : taken.front()) + "}";
  } else {
    answer.text = R"({"entries":[]})";
    answer.member = "entries";
    answer.pieces = std::move(taken);
  }
  return answer;
}

void handle_git_status(Workers& workers, const WindowContext& ctx, const std::string& req_id,
                       const nlohmann::json& message) {
  workers.query(ctx, req_id,
                [path = text_member(message, "path")](const platform::StopSource& stop) {
                  auto status = git_status(path, std::chrono::seconds(10), &stop);
                  const bool ok = !status.contains("error");
                  // A repository with tens of thousands of changes answers at length.
                  return in_pieces(Answer{ok, std::move(status)}, "files");
                });
}

void handle_list_tree(Workers& workers, const WindowContext& ctx, const std::string& req_id,
                      const nlohmann::json& message) {
  workers.query(ctx, req_id,
                [path = text_member(message, "path")](const platform::StopSource& stop) {
                  return tree_answer(list_tree(path, &stop));
                });
}

}  // namespace zanfo::code_bridge
