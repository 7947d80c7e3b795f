#include <gtest/gtest.h>

#include <thread>

#include "code_bridge/wire.hpp"
#include "fake_shell.hpp"

namespace zanfo::code_bridge {
namespace {

using nlohmann::json;

TEST(JsString, WritesTheJsonStringFormWithLineSeparatorsEscaped) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"r7", R"("r7")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x0b\x1f\x00", 4), R"("\u0001\u000b\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"ação ✓ 😀", "\"ação ✓ 😀\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string(c.text), c.literal) << c.literal;
}

TEST(CompactJson, SortsMembersByteWiseAndLeavesNoWhiteSpace) {
  json value = json::parse(R"({"b": 1, "a": {"d": [1, "x y", true], "c": null}, "B": 2.5,
                              "é": "\u2028", "Z": ""})");
  EXPECT_EQ(compact_json(value),
            "{\"B\":2.5,\"Z\":\"\",\"a\":{\"c\":null,\"d\":[1,\"x y\",true]},\"b\":1,"
            "\"é\":\"\u2028\"}");
  EXPECT_EQ(compact_json(json("hi")), R"("hi")");
}

TEST(Scripts, HaveTheirExactForms) {
  EXPECT_EQ(reply_script("r7", false, {{"error", "ação desconhecida"}}),
            "window.__zanfoCode&&window.__zanfoCode._reply(\"r7\", false, "
            "{\"error\":\"ação desconhecida\"})");
  EXPECT_EQ(reply_script("", true, {{"ok", true}}),
            R"(window.__zanfoCode&&window.__zanfoCode._reply("", true, {"ok":true}))");
  EXPECT_EQ(
      emit_line_script(R"({"type":"text","text":"a\u2028"})"),
      R"(window.__zanfoCode&&window.__zanfoCode._emit(JSON.parse("{\"type\":\"text\",\"text\":\"a\\u2028\"}")))");
  EXPECT_EQ(kExitedScript, "window.__zanfoCode&&window.__zanfoCode._emit({type:'exited'})");
}

TEST(Reply, RunsAtOnceOnTheUiThreadAndIsQueuedFromOtherThreads) {
  testing::FakeShell shell;
  auto window = shell.add_window("main");
  WindowContext ctx{window, "main"};

  reply(shell, ctx, "a", true, {{"ok", true}});
  EXPECT_EQ(window->scripts().size(), 1u);

  std::thread([&] { reply(shell, ctx, "b", true, {{"ok", true}}); }).join();
  EXPECT_EQ(window->scripts().size(), 1u);
  shell.drain();
  ASSERT_EQ(window->scripts().size(), 2u);
  EXPECT_EQ(window->scripts()[1], reply_script("b", true, {{"ok", true}}));
}

TEST(ParseJson, AcceptsOneJsonTextOnly) {
  EXPECT_TRUE(parse_json("  {\"a\": 1}\n"));
  EXPECT_TRUE(parse_json("7"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json("{\"a\": 1} x"));
  EXPECT_FALSE(parse_json("{\"a\": 1"));
  EXPECT_FALSE(parse_json("\"\\ud800\""));
  EXPECT_FALSE(parse_json("\"a\xff\""));
}

TEST(ParseJson, RefusesNestingTooDeepToWriteBack) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json(deep));
  std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_json(fine));
}

}  // namespace
}  // namespace zanfo::code_bridge
