// File operations that need more than the standard library offers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace zanfo::platform
