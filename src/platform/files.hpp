// File operations that need more than the standard library offers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zanfo::platform {

// Replaces the file's whole content in one step: the content goes to a temporary file in the
// same folder, is flushed to disk and then renamed over the file, so a crash leaves either the
// old or the new content, never a mix. The new file is readable by the user only. On failure
// `error`, when given, says what went wrong.
bool write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::string* error = nullptr);

// Moves a file that cannot be used out of the way, to the first free name among "<file>.bad",
// "<file>.bad.1", "<file>.bad.2", ..., so that no earlier copy is overwritten. False when it
// could not be moved.
bool keep_aside(const std::filesystem::path& path);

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
