// The small JSON files the shell keeps per user (window placement, zoom levels): read once at
// start, written whole and atomically, usually by the background writer.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zanfo::shell {

// The file's JSON object. Nothing when the file is missing or unreadable; a file that was read
// and is not a JSON object is kept aside (".bad", ".bad.1", ...) so that the next save does not
// destroy it unseen, and nothing is answered. When it could not be kept aside, `replaceable`
// turns false: that file must not be written over.
std::optional<nlohmann::json> read_state_object(const std::filesystem::path& path,
                                                bool* replaceable = nullptr);

// Writes a state file's whole text: its folder created, the file replaced atomically. False when
// it could not be written; the file then keeps its earlier content, and standard error says why.
bool write_state_file(const std::filesystem::path& path, const std::string& text);

}  // namespace zanfo::shell
