/*
 * Pins down the exact text exchanged with a page: compact JSON, the array forms of deliveries,
 * long replies cut into pieces, and the parsing of incoming text. Most tests compare whole
 * strings, so a change in member order, escaping or array layout fails them. The reply test also
 * runs a fake shell with a queue, to show on which thread a reply is delivered.
 */
#include <gtest/gtest.h>

#include <thread>

#include "code_bridge/wire.hpp"
#include "fake_shell.hpp"

namespace zanfo::code_bridge {
namespace {

using nlohmann::json;

TEST(CompactJson, SortsMembersByteWiseAndLeavesNoWhiteSpace) {
  json value = json::parse(R"({"b": 1, "a": {"d": [1, "x y", true], "c": null}, "B": 2.5,
                              "é": "\u2028", "Z": ""})");
  // Byte order puts capitals before small letters, and "é" last because its first UTF-8 byte is
  // above ASCII. U+2028 is written as the character itself, not as an escape.
  EXPECT_EQ(compact_json(value),
            "{\"B\":2.5,\"Z\":\"\",\"a\":{\"c\":null,\"d\":[1,\"x y\",true]},\"b\":1,"
            "\"é\":\"\u2028\"}");
  EXPECT_EQ(compact_json(json("hi")), R"("hi")");
}

TEST(Deliveries, HaveTheirExactForms) {
  using Kind = shell::BridgeDelivery::Kind;
  // The reply's data is already JSON text and goes in as a value, not as a quoted string, unlike
  // the agent's line in an event.
  EXPECT_EQ(
      shell::encode_delivery(
          {Kind::reply, "d0c", "r7", false, compact_json({{"error", "ação desconhecida"}}), {}}),
      R"(["r","d0c","r7",false,{"error":"ação desconhecida"}])");
  EXPECT_EQ(shell::encode_delivery({Kind::reply, "", "", true, R"({"ok":true})", {}}),
            R"(["r","","",true,{"ok":true}])");
  // The agent's line travels as a string, exactly as printed, even when it is not JSON or not
  // UTF-8.
  EXPECT_EQ(shell::encode_delivery({Kind::event, {}, {}, false, R"({"a":"b\n"})", {}}),
            R"(["e","{\"a\":\"b\\n\"}"])");
  // The byte 0xFF cannot occur in UTF-8, so it arrives as U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(shell::encode_delivery({Kind::event, {}, {}, false, "not json \xff", {}}),
            "[\"e\",\"not json \xEF\xBF\xBD\"]");
  EXPECT_EQ(shell::encode_delivery({Kind::exited, {}, {}, false, {}, {}}), R"(["x"])");
  EXPECT_EQ(shell::encode_delivery({Kind::pasted_image, "d0c", {}, false, "iVBO", {}}),
            R"(["p","d0c","iVBO"])");
}

TEST(Deliveries, AReplyInPiecesNamesItsMemberAndEachPieceItsDocumentAndRequest) {
  using Kind = shell::BridgeDelivery::Kind;
  // The data carries an empty array under "entries", and the pieces hold the items that belong
  // there. The first delivery adds the member's name at its end, which tells the page where the
  // items of the later "a" deliveries go.
  shell::BridgeDelivery reply{Kind::reply,         "d0c", "r7",      true,
                              R"({"entries":[]})", {},    "entries", {"[1,2]", R"(["\"ç"])"}};
  EXPECT_EQ(shell::encode_delivery(reply), R"(["r","d0c","r7",true,{"entries":[]},"entries"])");
  EXPECT_EQ(shell::encode_reply_piece(reply, reply.pieces[0]), R"(["a","d0c","r7",[1,2]])");
  // Head, piece and closing bracket joined by hand must equal the encoded piece, so the two ways
  // of writing it stay interchangeable.
  EXPECT_EQ(shell::reply_piece_head(reply) + reply.pieces[1] + "]",
            shell::encode_reply_piece(reply, reply.pieces[1]));
  EXPECT_EQ(json::parse(shell::encode_reply_piece(reply, reply.pieces[1])),
            json::parse(R"(["a","d0c","r7",["\"ç"]])"));
}

TEST(ReplyPieces, CutBetweenItemsNearTheBoundAndKeepEveryItemInOrder) {
  struct Case {
    std::size_t bound;
    std::vector<std::string> items;
    std::vector<std::string> pieces;
  };
  // With a bound of 8, [1,22] closes before 333 because [1,22,333] would take ten characters. The
  // last case shows that commas and brackets inside an item are no place to cut.
  const Case cases[] = {
      {8, {}, {}},
      {8, {"1"}, {"[1]"}},
      // A piece closes before the item that would take it past the bound; an item larger than
      // the bound makes a piece alone.
      {8,
       {"1", "22", "333", "4444", "55555555555", "6"},
       {"[1,22]", "[333]", "[4444]", "[55555555555]", "[6]"}},
      {1, {"1", "2"}, {"[1]", "[2]"}},
      {1 << 20, {R"({"a":[1,2]})", R"("x,y]")", "null"}, {R"([{"a":[1,2]},"x,y]",null])"}},
  };
  for (const auto& c : cases) {
    shell::ReplyPieces pieces(c.bound);
    for (const auto& item : c.items) pieces.add(item);
    EXPECT_EQ(pieces.take(), c.pieces) << c.bound;
    // Taken, the collector starts again.
    EXPECT_EQ(pieces.take(), std::vector<std::string>{});
    pieces.add("7");
    EXPECT_EQ(pieces.take(), std::vector<std::string>{"[7]"});
  }
}

TEST(Reply, RunsAtOnceOnTheUiThreadAndIsQueuedFromOtherThreads) {
  testing::FakeShell shell;
  auto window = shell.add_window("main");
  WindowContext ctx{window, "main", "doc-1"};

  // The test's own thread plays the UI thread, so the reply is there without a drain.
  reply(shell, ctx, "a", true, {{"ok", true}});
  EXPECT_EQ(window->received().size(), 1u);

  // The join ends the thread before the count is read, so an unchanged count means that the reply
  // sits in the queue, not that it is merely late.
  std::thread([&] { reply(shell, ctx, "b", true, {{"ok", true}}); }).join();
  EXPECT_EQ(window->received().size(), 1u);
  shell.drain();
  ASSERT_EQ(window->received().size(), 2u);
  EXPECT_EQ(window->received()[1], R"(["r","doc-1","b",true,{"ok":true}])");
}

TEST(ParseJson, AcceptsOneJsonTextOnly) {
  EXPECT_TRUE(parse_json("  {\"a\": 1}\n"));
  EXPECT_TRUE(parse_json("7"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json("{\"a\": 1} x"));
  EXPECT_FALSE(parse_json("{\"a\": 1"));
  // A raw invalid byte is refused, whereas an escaped lone surrogate is accepted and replaced.
  EXPECT_FALSE(parse_json("\"a\xff\""));
}

// A text cut in the middle of an emoji carries half a surrogate pair: grammatical JSON, read
// with U+FFFD in its place. Escaped backslashes before a "u" are not escapes of a surrogate.
TEST(ParseJson, ReadsLoneSurrogatesAsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"("\ud800")", "\uFFFD"},           {R"("a\uD83Db")", "a\uFFFDb"},
      {R"("\udc00x")", "\uFFFDx"},         {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
      {R"("\ud83d\ude00")", "\U0001F600"}, {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("\\ud800")", "\\ud800"},         {R"("\\\ud800")", "\\\uFFFD"},
      {R"("\"\ud800")", "\"\uFFFD"},       {R"(["\ud800", {"\udfff": "\u00e9"}])", ""},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value) << c.text;
    // The last case is an array, so the loop checks only that it parses. Its content is compared
    // below by the index 9, which shifts if a case is inserted before it.
    if (value->is_string()) {
      EXPECT_EQ(value->get<std::string>(), c.expected) << c.text;
    }
  }
  EXPECT_EQ(*parse_json(cases[9].text), nlohmann::json::parse(R"(["\ufffd", {"\ufffd": "é"}])"));
  // Outside strings nothing is touched, and a broken text stays broken.
  EXPECT_FALSE(parse_json(R"(\ud800)"));
  // With two hex digits this is no complete escape, so there is no surrogate to replace and the
  // text is refused.
  EXPECT_FALSE(parse_json(R"("\ud8")"));
}

TEST(ParseJson, RefusesNestingTooDeepToWriteBack) {
  // The library writes nested values recursively, so 100000 levels could exhaust the stack on
  // output even if they had been read. The accepted depth lies somewhere from 100 up to below
  // 100000.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json(deep));
  std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_json(fine));
}

}  // namespace
}  // namespace zanfo::code_bridge
