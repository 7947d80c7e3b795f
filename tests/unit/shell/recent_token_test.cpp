#include "shell/recent_token.hpp"

#include <gtest/gtest.h>

namespace zanfo::shell {
namespace {

using namespace std::chrono_literals;

// The token offered just before a click goes to that click, once; a stale one goes nowhere.
TEST(RecentToken, OnlyAFreshTokenIsTakenAndOnlyOnce) {
  const auto t0 = RecentToken::Clock::time_point{} + 100s;
  struct Case {
    const char* what;
    std::string offered;
    RecentToken::Clock::duration taken_after;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"right after", "tok-1", 20ms, "tok-1"},
      {"just inside", "tok-1", RecentToken::kFreshFor - 1ms, "tok-1"},
      {"too late", "tok-1", RecentToken::kFreshFor, std::nullopt},
      {"empty", "", 0ms, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecentToken recent;
    recent.offer(c.offered, t0);
    EXPECT_EQ(recent.take(t0 + c.taken_after), c.expected);
    EXPECT_EQ(recent.take(t0 + c.taken_after), std::nullopt);
  }
  RecentToken recent;
  EXPECT_EQ(recent.take(t0), std::nullopt);
  recent.offer("old", t0);
  recent.offer("new", t0 + 1s);
  EXPECT_EQ(recent.take(t0 + 1s + 10ms), "new");
  // A clock that went backwards proves nothing about freshness.
  recent.offer("later", t0 + 5s);
  EXPECT_EQ(recent.take(t0), std::nullopt);
}

}  // namespace
}  // namespace zanfo::shell
