/*
 * Exercises the life of a window against a fake shell: which addresses are internal, which origins
 * may use the native bridge, how windows are built, labelled and brought back, and which scripts a
 * page receives. The address tests call plain functions with the default settings. The others
 * build an AppContext over the shell, the sidecars and the workers, call the function under test,
 * and then read what the fake windows recorded. Native calls and received scripts are recorded in
 * order, so the tests compare sequences and not just contents.
 */
#include "app.hpp"

#include <gtest/gtest.h>

#include "code_bridge/code_bridge.hpp"
#include "fake_shell.hpp"
#include "scripts/scripts.hpp"

namespace zanfo {
namespace {

using testing::FakeShell;
using testing::FakeWindow;

config::Settings settings() {
  return config::default_settings();
}

// The host decides, whatever the port: the service domain, its subdomains at any depth, localhost
// and the one configured local host. Other names under localhost are not internal, and an address
// without a host is not either.
TEST(InternalHost, Table) {
  struct Case {
    const char* uri;
    bool internal;
  };
  const Case cases[] = {
      {"https://zanfo.marvet.cloud/", true},
      {"https://marvet.cloud/x", true},
      {"https://a.b.marvet.cloud/", true},
      {"http://localhost:1420/", true},
      {"zanfo://zanfo.localhost/index.html", true},
      {"https://ZANFO.MARVET.CLOUD/", true},
      // Ends with the domain, but without the dot before it.
      {"https://evilmarvet.cloud/", false},
      {"https://marvet.cloud.evil.com/", false},
      {"https://example.org/", false},
      {"mailto:a@marvet.cloud", false},
      {"about:blank", false},
      {"", false},
      {"https://other.localhost/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(config::is_internal_host(settings(), c.uri), c.internal) << c.uri;
}

// Narrower than the internal-host test, because scheme, host and port must all match. An explicit
// port 443 equals the https default and passes, 8443 does not, and the local host name under https
// is refused for its scheme.
TEST(BridgeOrigin, OnlyTheServiceOriginAndTheLocalOrigin) {
  struct Case {
    const char* uri;
    bool bridge;
  };
  const Case cases[] = {
      {"https://zanfo.marvet.cloud/app?x=1", true},
      {"https://ZANFO.marvet.cloud:443/", true},
      {"zanfo://zanfo.localhost/index.html", true},
      // Internal hosts, but not origins that may talk to native code.
      {"http://zanfo.marvet.cloud/", false},
      {"https://zanfo.marvet.cloud:8443/", false},
      {"https://other.marvet.cloud/", false},
      {"https://marvet.cloud/", false},
      {"http://localhost:8080/", false},
      {"https://zanfo.localhost/", false},
      {"file://localhost/etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bridge_origin(settings(), c.uri), c.bridge) << c.uri;
}

// The development origin is added to the other two and replaces neither. Before it is set, port
// 1420 on localhost is refused although its host is internal.
TEST(BridgeOrigin, TheDevelopmentServerOnlyInADevelopmentBuild) {
  config::Settings dev = settings();
  EXPECT_FALSE(is_bridge_origin(dev, "http://localhost:1420/"));
  dev.dev_server_origin = "http://localhost:1420";
  EXPECT_TRUE(is_bridge_origin(dev, "http://localhost:1420/"));
  EXPECT_FALSE(is_bridge_origin(dev, "http://localhost:8080/"));
  EXPECT_TRUE(is_bridge_origin(dev, "zanfo://zanfo.localhost/index.html"));
  EXPECT_TRUE(is_bridge_origin(dev, "https://zanfo.marvet.cloud/"));
}

// The member order matters: the workers and the context take the shell in their initialisers, so
// it must be constructed before them, and it is destroyed after them.
struct AppFixture : ::testing::Test {
  FakeShell shell;
  code_bridge::Sidecars sidecars;
  code_bridge::Workers workers{shell};
  AppContext app{shell, sidecars, workers, settings()};
};

TEST_F(AppFixture, BuildWindowSetsEverythingRestoresThenShows) {
  auto built = build_window(app, "main");
  ASSERT_TRUE(built);
  // An unchecked downcast, valid because FakeShell built this window.
  auto window = std::static_pointer_cast<FakeWindow>(*built.value);
  const auto& o = window->options;
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.start_path, "index.html");
  EXPECT_EQ(o.title, "Zanfo");
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 800);
  EXPECT_EQ(o.min_width, 800);
  EXPECT_EQ(o.min_height, 600);
  // The window is asked for hidden, so the single show call recorded below must come from
  // build_window itself.
  EXPECT_FALSE(o.visible);
  EXPECT_EQ(shell.restored, std::vector<std::string>{"main"});
  EXPECT_EQ(window->calls, std::vector<std::string>{"show"});
  // Tested before it is called, so that an unset policy ends the test here.
  ASSERT_TRUE(o.bridge_policy);
  EXPECT_TRUE(o.bridge_policy("https://zanfo.marvet.cloud/"));
  EXPECT_FALSE(o.bridge_policy("http://localhost/"));
  ASSERT_TRUE(o.navigation_policy);
  EXPECT_TRUE(o.navigation_policy("https://zanfo.marvet.cloud/app"));
  EXPECT_FALSE(o.navigation_policy("https://example.org/"));

  // The label is taken now.
  EXPECT_FALSE(build_window(app, "main"));
}

TEST_F(AppFixture, BuildFailureIsReturned) {
  shell.fail_build = true;
  EXPECT_FALSE(build_window(app, "main"));
  EXPECT_TRUE(shell.windows().empty());
}

// The number tried first is the count of open windows plus one, and it goes up until a label is
// free. With main alone open that gives win-2, then win-3. Numbers of closed windows can come
// back.
TEST_F(AppFixture, NewWindowLabels) {
  ASSERT_TRUE(build_window(app, "main"));
  ASSERT_TRUE(open_new_window(app));
  EXPECT_TRUE(shell.find_window("win-2"));
  ASSERT_TRUE(open_new_window(app));
  EXPECT_TRUE(shell.find_window("win-3"));
  // main and win-3 open: the count gives win-3, which is taken, so win-4.
  shell.remove_window("win-2");
  ASSERT_TRUE(open_new_window(app));
  EXPECT_TRUE(shell.find_window("win-4"));
  // Only win-4 and win-3 left after main closes... and then win-3 closes: win-4 alone gives
  // win-2; "main" is never given again.
  shell.remove_window("main");
  shell.remove_window("win-3");
  ASSERT_TRUE(open_new_window(app));
  EXPECT_TRUE(shell.find_window("win-2"));
  EXPECT_FALSE(shell.find_window("main"));
}

// No window plus one gives win-1: a new window does not take the label main even when it is free.
TEST_F(AppFixture, NewWindowWithNoWindowIsWin1) {
  ASSERT_TRUE(open_new_window(app));
  EXPECT_TRUE(shell.find_window("win-1"));
}

// The scripts that talk to native code share one channel search, joined in by the build: each
// embedded text must carry it whole, with no include line left for the page to choke on.
TEST(PageScripts, ChannelSearchJoinedIntoEachScript) {
  for (const std::string_view text : {scripts::bridge(), scripts::price_alerts()}) {
    EXPECT_EQ(text.find("// @include"), std::string_view::npos);
    EXPECT_NE(text.find("function findChannel()"), std::string_view::npos);
    EXPECT_NE(text.find("'zanfo-relay-ping'"), std::string_view::npos);
  }
  // These scripts are not asked to carry the channel search, only to have no include line left
  // over.
  for (const std::string_view text :
       {scripts::offline_bar(), scripts::paste_bridge(), scripts::about()}) {
    EXPECT_EQ(text.find("// @include"), std::string_view::npos);
  }
  // Both shells' relays carry the shared token, ping answer and hand-over.
  for (const std::string_view text : {scripts::webkit_relay(), scripts::webview2_relay()}) {
    EXPECT_EQ(text.find("// @include"), std::string_view::npos);
    EXPECT_NE(text.find("function newDocumentToken()"), std::string_view::npos);
    EXPECT_NE(text.find("function handBatchToPage("), std::string_view::npos);
  }
}

// Scripts go out when a load finishes, not when it starts. The service page gets all four in this
// order, while local pages and localhost get only the last two.
TEST_F(AppFixture, PageScriptsByHostInOrder) {
  auto window = shell.add_window("main");
  const std::string offline(scripts::offline_bar()), alerts(scripts::price_alerts()),
      paste(scripts::paste_bridge()), bridge(scripts::bridge());

  deliver_page_scripts(app, window, "https://zanfo.marvet.cloud/", shell::LoadEvent::started);
  EXPECT_TRUE(window->received().empty());

  deliver_page_scripts(app, window, "https://zanfo.marvet.cloud/", shell::LoadEvent::finished);
  EXPECT_EQ(window->received(), (std::vector<std::string>{offline, alerts, paste, bridge}));

  for (const char* local : {"zanfo://zanfo.localhost/index.html", "http://localhost:1420/"}) {
    // The fake adds to its list, so without this the scripts of the load before would be compared
    // again.
    window->clear_received();
    deliver_page_scripts(app, window, local, shell::LoadEvent::finished);
    EXPECT_EQ(window->received(), (std::vector<std::string>{paste, bridge})) << local;
  }
  // An address without a host gets all four.
  window->clear_received();
  deliver_page_scripts(app, window, "about:blank", shell::LoadEvent::finished);
  EXPECT_EQ(window->received().size(), 4u);
}

// Sends a message through the callback that build_window installed, as a page would. The answer
// repeats the document token doc-7 and the request id r1, which ties it to the document and
// request that asked. An unknown action is answered with false and an error object, not with
// silence.
TEST_F(AppFixture, PageMessagesReachTheDispatcherWithTheWindowAndDocument) {
  auto built = build_window(app, "main");
  ASSERT_TRUE(built);
  auto window = std::static_pointer_cast<FakeWindow>(*built.value);
  window->options.on_page_message(window, "doc-7", R"({"action":"nope","reqId":"r1"})");
  // Runs the shell's queued work, so that the answer has arrived before the scripts are read.
  shell.drain();
  auto scripts = window->received();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], R"(["r","doc-7","r1",false,{"error":"ação desconhecida"}])");
}

}  // namespace
}  // namespace zanfo

namespace zanfo {
namespace {

// A label that matches no open window, odd text included, is treated like that of a closed window.
// The choice then falls to main, next to the first open window, and last to a newly built main.
TEST(BringBackWindow, TheAskingWindowElseMainElseAnyElseANewMain) {
  code_bridge::Sidecars sidecars;
  struct Row {
    const char* what;
    std::vector<std::string> open;
    const char* clicked_for;
    const char* raised;
  };
  for (const auto& row : std::vector<Row>{
           {"asking window open", {"main", "win-2"}, "win-2", "win-2"},
           {"asking window closed", {"main", "win-3"}, "win-2", "main"},
           {"main closed too", {"win-3", "win-4"}, "win-2", "win-3"},
           {"hostile label", {"main"}, "../../x\n", "main"},
           {"nothing open", {}, "win-2", "main"},
       }) {
    // A new shell for each row keeps the windows and recorded calls of one row out of the next.
    // Only the sidecars are shared.
    testing::FakeShell shell;
    code_bridge::Workers workers{shell};
    AppContext app{shell, sidecars, workers, config::default_settings()};
    for (const auto& label : row.open) shell.add_window(label);
    bring_back_window(app, row.clicked_for);
    // Goes through all windows, because those not raised must have recorded no call at all.
    for (const auto& w : shell.windows()) {
      auto* fake = static_cast<testing::FakeWindow*>(w.get());
      std::vector<std::string> expected;
      if (w->label() == row.raised) {
        if (row.open.empty()) expected = {"show"};  // newly built and shown, then raised
        expected.insert(expected.end(), {"unminimize", "focus"});
      }
      EXPECT_EQ(fake->calls, expected) << row.what << " " << w->label();
    }
    // Needed beside the loop, which checks nothing if the shell has no windows.
    EXPECT_TRUE(shell.find_window(row.raised)) << row.what;
  }
}

}  // namespace
}  // namespace zanfo
