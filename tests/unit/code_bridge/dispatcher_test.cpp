/*
 * Feeds raw message text to handle_page_message as a page would send it, then checks the scripts
 * the window received and the notifications the shell was asked to show. The fixture's handle
 * empties the window's record, passes on one message and returns what had arrived when the call
 * ended, without running the shell's loop. One shell, window and set of workers serves all the
 * messages of a test.
 */
#include <gtest/gtest.h>

#include "code_bridge/dispatcher.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace zanfo::code_bridge {
namespace {

using nlohmann::json;

// Members are built in declaration order, so shell_ has to stay first: workers_ and window_ are
// both made from it.
class DispatcherTest : public ::testing::Test {
 protected:
  std::vector<std::string> handle(std::string_view text) {
    window_->clear_received();
    handle_page_message(shell_, sidecars_, workers_, {window_, "main"}, text);
    return window_->received();
  }

  testing::FakeShell shell_;
  Sidecars sidecars_;
  Workers workers_{shell_};
  std::shared_ptr<testing::FakeWindow> window_ = shell_.add_window("main");
};

// An id is echoed only if it is a string: reqId 7 comes back as an empty id, while a message whose
// action is an array still gets its "a" back. Action names are case-sensitive, so Kill is unknown.
TEST_F(DispatcherTest, AnswersUnknownOrMissingActionsWithFailure) {
  struct Case {
    std::string message;
    std::string req_id;
  };
  const Case cases[] = {
      {R"({"action":"foo","reqId":"r7"})", "r7"},
      {R"({"action":"Kill"})", ""},
      {R"({"action":"","reqId":"x"})", "x"},
      {R"({"action":"foo","reqId":7})", ""},
      {R"({"action":["kill"],"reqId":"a"})", "a"},
      {R"({"reqId":"r1"})", "r1"},
      {R"([1,2])", ""},
      {"42", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    auto scripts = handle(c.message);
    ASSERT_EQ(scripts.size(), 1u) << c.message;
    EXPECT_EQ(scripts[0], reply_script(c.req_id, false, {{"error", "ação desconhecida"}}))
        << c.message;
  }
  // The literal pins the format itself, which a comparison with reply_script alone would let
  // change unnoticed.
  EXPECT_EQ(handle(R"({"action":"foo","reqId":"r7"})")[0],
            R"(["r","","r7",false,{"error":"ação desconhecida"}])");
}

// Unlike 42 or null, which are complete JSON and get a failure, text that is cut off, empty or
// followed by a second value gets no reply at all. White space around a single value is accepted.
TEST_F(DispatcherTest, IgnoresTextThatIsNotOneJsonText) {
  for (std::string_view text :
       {"hello", "{\"action\":\"kill\",\"reqId\":\"r1\"", "{\"action\":\"kill\"} {}", ""}) {
    EXPECT_TRUE(handle(text).empty()) << text;
  }
  EXPECT_EQ(handle("  {\"action\":\"kill\",\"reqId\":\"k\"}\n").size(), 1u);
}

TEST_F(DispatcherTest, AMessageWithALoneSurrogateIsAnswered) {
  auto scripts = handle(R"({"action":"kill","reqId":"r\ud83d"})");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], reply_script("r\uFFFD", true, {{"ok", true}}));
}

TEST_F(DispatcherTest, EchoesAnyRequestIdIntact) {
  std::string id = "a\"b\\c\nd\u2028e";
  auto scripts = handle(json{{"action", "kill"}, {"reqId", id}}.dump());
  ASSERT_EQ(scripts.size(), 1u);
  auto read = testing::read_script(scripts[0]);
  EXPECT_EQ(read.req_id, id);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.data, (json{{"ok", true}}));
}

// A body that is missing, not a string or only white space, U+3000 included, shows nothing. A
// missing or non-string title becomes "Zanfo", but an empty one stays empty. Each angle bracket
// turns into one space and nothing is trimmed, so "<i>x</i>" gives " i x /i ".
TEST_F(DispatcherTest, NotifyShowsPlainTextAndNeverAnswers) {
  struct Case {
    json message;
    std::optional<std::pair<std::string, std::string>> shown;
  };
  const Case cases[] = {
      {{{"body", "  "}}, std::nullopt},
      {{{"title", "T"}, {"body", "\u3000\t\n"}}, std::nullopt},
      {{{"title", "T"}}, std::nullopt},
      {{{"title", "T"}, {"body", 5}}, std::nullopt},
      {{{"body", "Preço atingido"}}, std::pair{"Zanfo", "Preço atingido"}},
      {{{"title", 3}, {"body", "b"}}, std::pair{"Zanfo", "b"}},
      {{{"title", ""}, {"body", "b"}}, std::pair{"", "b"}},
      {{{"title", "<i>x</i>"}, {"body", " a <b> c "}}, std::pair{" i x /i ", " a  b  c "}},
  };
  for (const auto& c : cases) {
    json message = c.message;
    message["action"] = "notify";
    message["reqId"] = "n1";
    // The shell outlives each case, so its list is emptied or the count of one below would include
    // earlier cases.
    shell_.notifications.clear();
    EXPECT_TRUE(handle(message.dump()).empty()) << message;
    if (c.shown) {
      ASSERT_EQ(shell_.notifications.size(), 1u) << message;
      EXPECT_EQ(shell_.notifications[0].title, c.shown->first);
      EXPECT_EQ(shell_.notifications[0].body, c.shown->second);
      // A click on it leads back to the window whose page asked.
      EXPECT_EQ(shell_.notifications[0].window_label, "main");
    } else {
      EXPECT_TRUE(shell_.notifications.empty()) << message;
    }
  }
}

TEST_F(DispatcherTest, KillAndSendWithoutAnAgentStillSucceed) {
  for (std::string_view text : {R"({"action":"kill","reqId":"k"})",
                                R"({"action":"send","reqId":"s","payload":{"type":"user"}})",
                                R"({"action":"send","reqId":"s"})"}) {
    auto scripts = handle(text);
    ASSERT_EQ(scripts.size(), 1u);
    auto read = testing::read_script(scripts[0]);
    EXPECT_TRUE(read.ok) << text;
    EXPECT_EQ(read.data, (json{{"ok", true}}));
  }
}

}  // namespace
}  // namespace zanfo::code_bridge
