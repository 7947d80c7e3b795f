/*
 * Checks how text arriving in arbitrary chunks is cut into lines. A helper pushes the chunks
 * through one splitter, ends the input, and returns the delivered lines with the number of drop
 * reports for the tests to compare.
 */
#include <gtest/gtest.h>

#include "code_bridge/line_splitter.hpp"

namespace zanfo::code_bridge {
namespace {

struct Split {
  std::vector<std::string> lines;
  int drops = 0;
};

// Feeds the chunks one by one, as reads of a pipe would deliver them.
Split split(std::size_t max, std::vector<std::string> chunks) {
  Split out;
  LineSplitter splitter(
      max, [&](std::string_view line) { out.lines.emplace_back(line); }, [&] { ++out.drops; });
  for (const auto& chunk : chunks) splitter.feed(chunk);
  splitter.finish();
  return out;
}

TEST(LineSplitter, CutsAtLineFeedsAndRemovesOneCarriageReturn) {
  // The last chunk has no line feed, so finish() delivers it, and its carriage return stays
  // because only one right before a line feed is removed.
  auto out = split(100, {"a\r\nb\n", "\nc\r\r\n", "d\re\n", "last\r"});
  EXPECT_EQ(out.lines, (std::vector<std::string>{"a", "b", "", "c\r", "d\re", "last\r"}));
  EXPECT_EQ(out.drops, 0);
}

TEST(LineSplitter, JoinsLinesAcrossReads) {
  auto out = split(100, {"ab", "c", "\r", "\nd", "e\n"});
  EXPECT_EQ(out.lines, (std::vector<std::string>{"abc", "de"}));
}

TEST(LineSplitter, DropsWholeLinesOverTheLimitAndGoesOn) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    int drops;
  };
  const Case cases[] = {
      {{"12345\n"}, {"12345"}, 0},
      {{"12345\r\n"}, {"12345"}, 0},
      {{"123456\n"}, {}, 1},
      {{"123", "456", "789\nok\n"}, {"ok"}, 1},
      {{"1234567890", "1234567890", "\r\nok"}, {"ok"}, 1},
      {{"123456\r\n", "123456\n", "x\n"}, {"x"}, 2},
      {{"ok\n123456"}, {"ok"}, 1},
  };
  for (const auto& c : cases) {
    // The limit leaves out the line ending, so "12345\r\n" passes. "123", "456", "789\n" form one
    // line of nine characters and count as one drop, not three.
    auto out = split(5, c.chunks);
    EXPECT_EQ(out.lines, c.lines) << c.chunks[0];
    EXPECT_EQ(out.drops, c.drops) << c.chunks[0];
  }
}

}  // namespace
}  // namespace zanfo::code_bridge
