// Unicode helpers for texts that come from outside: pages, the agent, git, file names.
#pragma once

#include <string>
#include <string_view>

namespace zanfo::code_bridge {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// The valid UTF-8 text without Unicode white space (the White_Space property) at either end.
std::string_view trim_space(std::string_view text);

// True when the bytes are valid UTF-8 made of Unicode white space only (or nothing).
bool is_blank(std::string_view bytes);

// Full Unicode lower-case mapping of valid UTF-8 text.
std::string to_lower(std::string_view text);

// The number of characters of valid UTF-8 text, and the byte offset of character `index`.
std::size_t char_count(std::string_view text);
std::size_t char_offset(std::string_view text, std::size_t index);

}  // namespace zanfo::code_bridge
