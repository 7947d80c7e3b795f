// The project folder panel: the folder's git branch and changed files, and one level of its
// file tree. Neither query changes anything on disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_bridge/wire.hpp"
#include "code_bridge/workers.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

struct GitFile {
  std::string path;
  std::string status;
};

struct GitStatus {
  std::string branch;
  std::vector<GitFile> files;
};

// Reads `git status --porcelain=v1 -b` output.
GitStatus parse_git_status(std::string_view output);

extern const std::string_view kGitNotStarted;

// What a folder's configuration (every file git reads for it: system, global, the repository's,
// its worktree's and everything they include) says that matters for a safe status: the filter
// drivers it defines, and whether it is a partial clone.
struct RepoConfig {
  std::vector<std::string> filter_drivers;
  bool partial_clone = false;
};

// Reads it with `git config`. Nothing unless that run finished, since the status must not run
// without knowing what to switch off: `error` says why git could not be started, and stays
// empty when it ran out of time or was stopped.
std::optional<RepoConfig> read_repo_config(const std::filesystem::path& git,
                                           const std::string& path, std::chrono::milliseconds limit,
                                           const platform::StopSource* stop, std::string& error);

// The status answer for a folder: {repo:false}, or {branch, files, repo:true}; {error} (a
// failure answer) when git could not be started at all.
// Git runs with every way in which a folder's configuration could start a program switched
// off. A requested stop kills it and answers {repo:false}.
nlohmann::json git_status(const std::string& path,
                          std::chrono::milliseconds limit = std::chrono::seconds(10),
                          const platform::StopSource* stop = nullptr);

struct TreeEntry {
  bool is_dir = false;
  std::string name;
};

struct TreeListing {
  // The folder as asked for, ending in a path separator: each entry's path is this and its name.
  std::string folder;
  std::vector<TreeEntry> entries;
};

// Directories first, then by full Unicode lower case, byte by byte; stable.
void sort_tree_entries(std::vector<TreeEntry>& entries);

// One level of the directory, without version-control and build folders, sorted. An entry
// whose kind cannot be read is skipped. A requested stop answers nothing.
TreeListing list_tree(const std::string& path, const platform::StopSource* stop = nullptr);

// The listing answer, {"entries":[{"isDir","name","path"}, ...]}, as compact JSON text. A
// folder's listing may hold a hundred thousand entries: written straight to text, it takes
// neither a document of a million small allocations nor the time to build and free one. Entries
// that take more than one piece of `piece_bytes` go as the answer's pieces, and its text holds
// an empty "entries" (see shell::BridgeDelivery::pieces).
Answer tree_answer(const TreeListing& listing, std::size_t piece_bytes = shell::kReplyPieceBytes);

// Both run on the workers' query lane.
void handle_git_status(Workers& workers, const WindowContext& ctx, const std::string& req_id,
                       const nlohmann::json& message);
void handle_list_tree(Workers& workers, const WindowContext& ctx, const std::string& req_id,
                      const nlohmann::json& message);

}  // namespace zanfo::code_bridge
