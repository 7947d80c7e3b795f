// The folder panel's two readers of outside text: `git status --porcelain=v1 -b` output through
// its parser, and a folder's entry names (any bytes a file system holds: invalid UTF-8,
// control characters, NUL in what a foreign file system reports) through listTree's writer.
// The same input is read both ways.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "code_bridge/folder_queries.hpp"
#include "code_bridge/text.hpp"
#include "code_bridge/wire.hpp"
#include "fuzz_support.hpp"

namespace {

namespace cb = zanfo::code_bridge;

bool valid_utf8(std::string_view text) {
  return cb::make_valid_utf8(text) == text;
}

// The porcelain lines as git writes them: a status line is two status characters, a space and
// the path; "## " starts the branch line.
void check_git_status(std::string_view output) {
  cb::GitStatus status = cb::parse_git_status(output);
  FUZZ_CHECK(valid_utf8(status.branch));
  FUZZ_CHECK(status.branch.find(' ') == std::string::npos);
  FUZZ_CHECK(status.branch.find("...") == std::string::npos);

  // Each line of four characters or more that is not the branch line is one file, in order.
  std::string text = cb::make_valid_utf8(output);
  std::vector<std::string_view> file_lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("## ")) continue;
    if (cb::char_count(line) >= 4) file_lines.push_back(line);
  }
  FUZZ_CHECK(status.files.size() == file_lines.size());
  for (std::size_t i = 0; i < status.files.size(); ++i) {
    const auto& file = status.files[i];
    FUZZ_CHECK(valid_utf8(file.path) && valid_utf8(file.status));
    FUZZ_CHECK(file_lines[i].ends_with(file.path));
    FUZZ_CHECK(cb::char_count(file.status) <= 2);
    FUZZ_CHECK(cb::char_count(file_lines[i]) == cb::char_count(file.path) + 3);
  }

  // The answer's JSON text, as the worker writes it.
  nlohmann::json files = nlohmann::json::array();
  for (const auto& file : status.files)
    files.push_back({{"path", file.path}, {"status", file.status}});
  nlohmann::json answer = {{"branch", status.branch}, {"files", files}, {"repo", true}};
  FUZZ_CHECK(nlohmann::json::parse(cb::compact_json(answer), nullptr, false) == answer);
}

// Names are cut at '/', which no name holds; the first part is the folder asked for.
void check_tree_writer(std::string_view input, bool as_read) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto slash = input.find('/', start);
    parts.push_back(input.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  cb::TreeListing listing;
  listing.folder = std::string(parts[0]) + "/";
  if (as_read) listing.folder = cb::make_valid_utf8(listing.folder);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // As list_tree reads them: names made valid UTF-8, then sorted.
    std::string name = as_read ? cb::make_valid_utf8(parts[i]) : std::string(parts[i]);
    listing.entries.push_back({parts[i].size() % 2 == 1, std::move(name)});
  }
  if (as_read) cb::sort_tree_entries(listing.entries);

  // However small its pieces, a long answer put back is the whole answer's text.
  const cb::Answer whole = cb::tree_answer(listing, std::size_t(-1));
  FUZZ_CHECK(whole.pieces.empty());
  const cb::Answer pieced = cb::tree_answer(listing, 1 + input.size() % 97);
  std::string items;
  for (const auto& piece : pieced.pieces) {
    FUZZ_CHECK(piece.size() >= 2 && piece.front() == '[' && piece.back() == ']');
    items += (items.empty() ? "" : ",") + piece.substr(1, piece.size() - 2);
  }
  if (pieced.pieces.empty()) {
    FUZZ_CHECK(pieced.text == whole.text);
  } else {
    FUZZ_CHECK(pieced.member == "entries" && pieced.text == R"({"entries":[]})");
    FUZZ_CHECK(R"({"entries":[)" + items + "]}" == whole.text);
  }
  auto answer = nlohmann::json::parse(whole.text, nullptr, false);
  FUZZ_CHECK(answer.is_object() && answer.size() == 1 && answer["entries"].is_array());
  const auto& entries = answer["entries"];
  FUZZ_CHECK(entries.size() == listing.entries.size());
  std::string folder = nlohmann::json::parse(cb::compact_json(listing.folder)).get<std::string>();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    FUZZ_CHECK(entry.is_object() && entry.size() == 3);
    FUZZ_CHECK(entry["isDir"] == listing.entries[i].is_dir);
    FUZZ_CHECK(entry["name"].is_string() && entry["path"].is_string());
    std::string name = entry["name"].get<std::string>();
    if (valid_utf8(listing.entries[i].name)) FUZZ_CHECK(name == listing.entries[i].name);
    FUZZ_CHECK(entry["path"].get<std::string>() == folder + name);
    if (as_read && i > 0) {
      // Directories first, then by lower case.
      const auto& before = listing.entries[i - 1];
      const auto& now = listing.entries[i];
      FUZZ_CHECK(before.is_dir >= now.is_dir);
      if (before.is_dir == now.is_dir)
        FUZZ_CHECK(cb::to_lower(before.name) <= cb::to_lower(now.name));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_git_status(input);
  check_tree_writer(input, true);
  check_tree_writer(input, false);
  return 0;
}
