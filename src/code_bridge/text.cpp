/*
 * Walks UTF-8 text one character at a time through decode, which reports an invalid byte as code
 * point -1 with length 1, so the loops built on it move forward even through broken input.
 * Replacing and lower-casing build a new string, while trimming returns a view into the caller's
 * bytes, which must outlive it. char_count skips continuation bytes and char_offset steps by
 * decoded characters, so the two agree on valid text only.
 */
#include "code_bridge/text.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace zanfo::code_bridge {

namespace {

constexpr std::string_view kReplacement = "\uFFFD";

// The characters with the White_Space property in the Unicode character database.
bool is_space(utf8proc_int32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

struct Decoded {
  utf8proc_int32_t code_point;  // -1: not a valid character (NUL counts as invalid)
  std::size_t length;           // bytes taken: 1 for an invalid byte
};

// The character at the start of `bytes`.
Decoded decode(std::string_view bytes) {
  utf8proc_int32_t c = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                            static_cast<utf8proc_ssize_t>(bytes.size()), &c);
  // A NUL decodes to 0 and is refused here too, so make_valid_utf8 also replaces it with U+FFFD.
  if (n <= 0 || c <= 0) return {-1, 1};
  return {c, static_cast<std::size_t>(n)};
}

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool is_letter(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

void append(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(c, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

std::string make_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto [c, length] = decode(bytes);
    if (c < 0) {
      out += kReplacement;
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::string_view trim_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = decode(text);
    // Code point -1 is not white space, so trimming stops at an invalid byte and keeps it.
    if (!is_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back from the last byte to the start of its character. For U+3000, stored as E3 80 80,
    // start goes from size - 1 to size - 3, and the three bytes are removed together.
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    if (!is_space(decode(text.substr(start)).code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool is_blank(std::string_view bytes) {
  while (!bytes.empty()) {
    auto [c, length] = decode(bytes);
    if (!is_space(c)) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string to_lower(std::string_view text) {
  // Capital and title-case letters take their full lower-case mapping; every other character
  // stays as it is.
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Most names are ASCII; their letters need no table.
    if (auto byte = static_cast<unsigned char>(text.front()); byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      text.remove_prefix(1);
      continue;
    }
    auto [c, length] = decode(text);
    auto rest = text.substr(length);
    // An invalid byte is treated as unassigned, so it is copied unchanged rather than looked up.
    auto category = c < 0 ? UTF8PROC_CATEGORY_CN : utf8proc_category(c);
    if (category != UTF8PROC_CATEGORY_LU && category != UTF8PROC_CATEGORY_LT) {
      out.append(text.substr(0, length));
    } else if (c == 0x0130) {
      // The full mapping of this letter is two characters, which utf8proc_tolower cannot return
      // because it maps one code point to one.
      out += "i\u0307";
    } else if (c == 0x03A3) {
      // Sigma takes its final form unless a letter follows.
      out += !rest.empty() && is_letter(decode(rest).code_point) ? "\u03C3" : "\u03C2";
    } else {
      append(out, utf8proc_tolower(c));
    }
    text = rest;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  // Each character has exactly one byte that is not a continuation byte: C3 A9 counts as 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return !is_continuation(byte); }));
}

// An index past the last character gives text.size().
std::size_t char_offset(std::string_view text, std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index && offset < text.size(); ++i) {
    offset += decode(text.substr(offset)).length;
  }
  return offset;
}

}  // namespace zanfo::code_bridge
