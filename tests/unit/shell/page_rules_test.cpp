/*
 * Checks the rules for where pages may navigate, which addresses may leave for the system and how
 * often a page may reload, all without a window. The rules are plain calls on settings, addresses
 * and times, so each test passes values in and compares the answer. The addresses of the built-in
 * pages are compared with what start_uri builds from the same settings. Times are handed to the
 * reload budget by the caller, so a minute passes without waiting.
 */
#include "shell/page_rules.hpp"

#include <gtest/gtest.h>

namespace zanfo::shell {
namespace {

using namespace std::chrono_literals;

// The navigation cases spell out addresses under this origin and domain, so they have to change
// together with these values.
config::Settings settings() {
  config::Settings s = config::default_settings();
  s.service_origin = "https://zanfo.example.cloud";
  s.service_domain = "example.cloud";
  return s;
}

// Every top-level navigation either loads inside, leaves for the system's handler, or goes
// nowhere; a refusal that leaves the window with nothing to show names the built-in page.
TEST(PageRules, TopLevelNavigations) {
  const auto s = settings();
  const std::string local = s.start_uri("index.html");
  const std::string service = "https://zanfo.example.cloud/c/1";
  // The rule takes its test for internal hosts as an argument; this one answers from the same
  // settings that the rule is given.
  auto internal = [&s](const std::string& uri) { return config::is_internal_host(s, uri); };
  struct Case {
    const char* what;
    // Filled by position: the address, whether a click caused it, whether it is a redirect, the
    // page shown now, and whether the window itself asked, which may be left out.
    TopNavigation navigation;
    bool allow;
    bool open_external;
    std::string failed_reason;
  };
  // Several rows differ in one value to show what decides. The same foreign redirect gives the
  // reason "redirect" from the splash but none from a service page, which stays on show. A mailto
  // link leaves after a click but not from a script.
  const Case cases[] = {
      {"the start page, first", {local, false, false, "", true}, true, false, ""},
      {"the service from the splash", {service, false, false, local}, true, false, ""},
      {"a foreign link", {"https://other.example/x", true, false, service}, false, true, ""},
      {"a foreign script navigation",
       {"https://other.example/", false, false, service},
       false,
       true,
       ""},
      {"redirected away from the splash",
       {"https://login.other.example/", false, true, local},
       false,
       true,
       "redirect"},
      {"redirected away from a service page",
       {"https://login.other.example/", false, true, service},
       false,
       true,
       ""},
      {"plain http to the service's domain",
       {"http://zanfo.example.cloud/", false, true, local},
       false,
       false,
       "tls"},
      {"a service page to the built-in pages", {local, true, false, service}, false, false, ""},
      {"the window's own built-in page", {local, false, false, service, true}, true, false, ""},
      {"mailto by a click", {"mailto:a@example.org", true, false, service}, false, true, ""},
      {"mailto by a script", {"mailto:a@example.org", false, false, service}, false, false, ""},
      {"TEL by a click", {"TEL:+5511999999999", true, false, service}, false, true, ""},
      {"a file", {"file:///etc/passwd", true, false, service}, false, false, ""},
      {"a foreign scheme", {"ms-settings:privacy", true, false, service}, false, false, ""},
      {"about:blank", {"about:blank", false, false, service}, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verdict = decide_top_navigation(s, internal, c.navigation);
    EXPECT_EQ(verdict.allow, c.allow);
    EXPECT_EQ(verdict.open_external, c.open_external);
    EXPECT_EQ(verdict.failed_reason, c.failed_reason);
  }
}

TEST(PageRules, SchemesAndTheAddressesThatMayLeave) {
  EXPECT_EQ(scheme_of("HTTPS://x"), "https");
  EXPECT_EQ(scheme_of("no scheme"), "");
  // A scheme has to start with a letter, so a leading digit makes this no scheme at all, just like
  // the empty name in the next line.
  EXPECT_EQ(scheme_of("1http://x"), "");
  EXPECT_EQ(scheme_of(":x"), "");
  for (const char* uri : {"http://a", "https://a", "mailto:a@b", "tel:1"}) {
    EXPECT_TRUE(openable_externally(uri)) << uri;
  }
  // The application's own scheme is refused here as well: its pages load inside, and the system is
  // not asked to open them.
  for (const char* uri : {"file:///x", "javascript:alert(1)", "zanfo://zanfo.localhost/", ""}) {
    EXPECT_FALSE(openable_externally(uri)) << uri;
  }
}

TEST(PageRules, ReloadsAreBudgetedPerMinute) {
  ReloadBudget budget;
  // Starting 1000 s after the clock's epoch keeps the times used here away from the zero time
  // point.
  const auto t0 = ReloadBudget::Clock::time_point{} + 1000s;
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1s));
  EXPECT_TRUE(budget.take(t0 + 2s));
  EXPECT_FALSE(budget.take(t0 + 3s));
  // Exactly 60 s after the first reload, that reload still counts, so three are in the minute and
  // this is refused.
  EXPECT_FALSE(budget.take(t0 + 60s));
  // The first reload has left the minute: one more.
  EXPECT_TRUE(budget.take(t0 + 61s));
  // At 61 s the reloads from 1 s and 2 s still count, and the one just granted makes three again.
  // The refused attempts at 3 s and 60 s used up nothing, or the grant above would have failed.
  EXPECT_FALSE(budget.take(t0 + 61s));
}

TEST(PageRules, BuiltInProblemPagesCarryTheirWordsEscaped) {
  const auto s = settings();
  EXPECT_EQ(failed_page_uri(s, "dns", "zanfo.example.cloud"),
            s.start_uri("index.html?failed=dns&host=zanfo.example.cloud"));
  // A host cannot add a parameter of its own.
  EXPECT_EQ(failed_page_uri(s, "redirect", "a&stopped=x"),
            s.start_uri("index.html?failed=redirect&host=a%26stopped%3Dx"));
  // A stopped page is recognised by its address alone, and a failed page must not be taken for
  // one.
  EXPECT_TRUE(is_stopped_page(s, stopped_page_uri(s, "memory")));
  EXPECT_FALSE(is_stopped_page(s, failed_page_uri(s, "dns", "h")));
}

}  // namespace
}  // namespace zanfo::shell
