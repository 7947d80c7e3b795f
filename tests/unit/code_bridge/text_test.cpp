#include <gtest/gtest.h>

#include "code_bridge/text.hpp"

namespace zanfo::code_bridge {
namespace {

TEST(ToLower, FullUnicodeMappingOfCapitalAndTitleCaseLetters) {
  struct Case {
    std::string_view text, lower;
  };
  const Case cases[] = {
      {"ÁBACO Éclair", "ábaco éclair"},
      // One capital letter becomes two characters.
      {"\u0130", "i\u0307"},
      {"\u1E9E", "\u00DF"},
      {"\u01C5", "\u01C6"},
      // Capital sigma ends a word unless a letter follows it.
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},
      {"\u03A3", "\u03C2"},
      {"\u0391\u03A3 x", "\u03B1\u03C2 x"},
      {"\u0391\u03A31", "\u03B1\u03C21"},
      {"\u0391\u03A3\u0301", "\u03B1\u03C2\u0301"},
      // Only letters change: Roman numerals and circled letters keep their case.
      {"\u2160\u24B6", "\u2160\u24B6"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
}

TEST(MakeValidUtf8, ReplacesEachInvalidByteAndNul) {
  struct Case {
    std::string_view bytes, valid;
  };
  const std::string_view r = "\uFFFD";
  const Case cases[] = {
      {"plain é", "plain é"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      // A sequence cut short, an overlong form, a surrogate and a code point past U+10FFFF.
      {"\xE2\x82", "\uFFFD\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {std::string_view("a\0b", 3),
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_valid_utf8(c.bytes), c.valid) << c.bytes;
  EXPECT_EQ(make_valid_utf8("\x80"), r);
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_space(" \t\u00A0x y\u3000\u2028\n"), "x y");
  EXPECT_EQ(trim_space("\u200B x"), "\u200B x");  // a zero-width space is no white space
  EXPECT_EQ(trim_space("\u2000\u200A"), "");
  EXPECT_EQ(trim_space("é"), "é");
}

TEST(IsBlank, OnlyValidWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \r\t\u0085\u00A0\u205F"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank(" \xA0"));  // a lone continuation byte, not U+00A0
  EXPECT_FALSE(is_blank(std::string_view(" \0", 2)));
  EXPECT_FALSE(is_blank("\xE3\x80"));  // U+3000 cut short
}

TEST(CharCount, CountsCharactersAndFindsTheirOffsets) {
  EXPECT_EQ(char_count("aé\u20AC\U0001F600"), 4u);
  EXPECT_EQ(char_offset("aé\u20AC\U0001F600", 0), 0u);
  EXPECT_EQ(char_offset("aé\u20AC\U0001F600", 2), 3u);
  EXPECT_EQ(char_offset("aé\u20AC\U0001F600", 3), 6u);
  EXPECT_EQ(char_offset("aé", 9), 3u);
}

}  // namespace
}  // namespace zanfo::code_bridge
