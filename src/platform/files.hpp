// File operations that need more than the standard library offers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zanfo::platform {

// Why a file operation failed: the system's code (in the generic category wherever the cause
// has a portable name: a full disk, a quota, a read-only file system, no permission) and, for a
// log, the step, the path and the system's own words.
struct FileError {
  std::error_code code;
  std::string detail;
};

// The code in the generic category when the system's code has a portable name there.
std::error_code portable_error(std::error_code code);

// The cause of a failed write in plain pt-BR words, for the user ("o disco está cheio").
std::string failure_text(const FileError& error);

// Replaces the file's whole content in one step: the content goes to a temporary file in the
// same folder, is flushed to disk and then renamed over the file, and the folder is flushed, so a
// crash leaves either the old or the new content, never a mix. The new file is readable by the
// user only. Every step's result counts: on failure the file keeps its old content, no temporary
// file is left behind, and `error`, when given, says what went wrong.
bool write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           FileError* error = nullptr);

// Moves a file that cannot be used out of the way, to the first free name among "<file>.bad",
// "<file>.bad.1", "<file>.bad.2", ..., so that no earlier copy is overwritten. False when it
// could not be moved, with `error` saying why.
bool keep_aside(const std::filesystem::path& path, FileError* error = nullptr);

// The steps of a write that can fail, as the fault seam below names them.
enum class FileStep { create, write, sync, close, rename, sync_folder, keep_aside };

// The unit tests' fault seam: while set, every step of write_file_atomically and keep_aside asks
// `fault`, and a non-zero answer (an errno value such as ENOSPC) fails that step as the system
// would: after the real step where that leaves something to undo (the temporary file created,
// written, flushed, closed; the folder flushed), instead of it where it would change what the
// user has (the rename over the file, the move aside). An empty function switches it off.
void set_file_fault(std::function<int(FileStep, const std::filesystem::path&)> fault);
// The seam's answer for one step; zero when no fault is set.
int injected_fault(FileStep step, const std::filesystem::path& path);

// Makes the folder, with any missing parents, readable by the user only, and narrows an existing
// one that belongs to the user to that (a profile holds the user's sessions). False when the
// folder is not there afterwards. On Windows the folders of the user's profile are already the
// user's own and nothing is changed.
bool make_private_directory(const std::filesystem::path& path);

// The whole content of the file at `path`, links followed. Nothing when it cannot be opened or
// read, with `error` saying why: no_such_file_or_directory when nothing is there (or a link
// leads nowhere), is_a_directory for a folder.
std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error);

class StopSource;

struct DirectoryEntry {
  // As the system stores it: any bytes but '/' and NUL on POSIX systems; UTF-8 on Windows.
  std::string name;
  // A directory itself, not a link to one.
  bool is_dir = false;
};

// One level of the folder named by `path` (UTF-8), in the system's order, without "." and
// "..". An entry whose kind cannot be read is left out and reading goes on; when the folder
// itself can no longer be read, the entries read so far are the answer. Nothing when it is not
// a folder that can be opened, or once `stop` is requested.
std::optional<std::vector<DirectoryEntry>> read_directory(const std::string& path,
                                                          const StopSource* stop = nullptr);

}  // namespace zanfo::platform
