#include "code_bridge/workers.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "code_bridge/dispatcher.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace zanfo::code_bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(InPieces, WritesALongArrayApartAndLeavesEverythingElseAsItWas) {
  json files = json::array();
  for (int i = 0; i < 40; ++i)
    files.push_back({{"path", "d/f" + std::to_string(i)}, {"status", "M"}});
  const json status = {{"branch", "main"}, {"files", files}, {"repo", true}};
  const Answer long_one = in_pieces(Answer{true, status}, "files", 200);
  EXPECT_EQ(long_one.member, "files");
  EXPECT_GT(long_one.pieces.size(), 1u);
  EXPECT_EQ(long_one.text, R"({"branch":"main","files":[],"repo":true})");
  json items = json::array();
  for (const auto& piece : long_one.pieces) {
    EXPECT_LE(piece.size(), 200u + 1);
    for (auto& item : json::parse(piece)) items.push_back(item);
  }
  EXPECT_EQ(items, files);
  // Short, without the member, or not an array there: the answer as it was.
  const json others[] = {status, json{{"repo", false}}, json{{"files", "x"}}, json::array()};
  for (const auto& data : others) {
    const Answer same = in_pieces(Answer{false, data}, "files", data == status ? 1 << 20 : 200);
    EXPECT_FALSE(same.ok);
    EXPECT_EQ(same.data, data);
    EXPECT_TRUE(same.text.empty() && same.member.empty() && same.pieces.empty());
  }
}

// A job that runs until its request is stopped, and says so.
Workers::Job until_stopped(std::atomic<int>& started, std::atomic<int>& stopped) {
  return [&](const platform::StopSource& stop) {
    ++started;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    ++stopped;
    return Answer{true, {{"late", true}}};
  };
}

TEST(Workers, AnswersComeBackThroughTheUiQueueWithTheirIds) {
  testing::FakeShell shell;
  auto window = shell.add_window("main");
  Workers workers(shell);
  workers.query({window, "main"}, "q1", [](const platform::StopSource&) {
    return Answer{true, {{"n", 1}}};
  });
  workers.in_order({window, "main"}, "o1", [](const platform::StopSource&) {
    return Answer{false, {{"error", "x"}}};
  });
  // Nothing is evaluated from a worker thread: only the UI queue delivers.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(window->received().empty());
  ASSERT_TRUE(shell.run_until([&] { return window->received().size() == 2; }));
  auto scripts = window->received();
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(scripts[0], reply_script("o1", false, {{"error", "x"}}));
  EXPECT_EQ(scripts[1], reply_script("q1", true, {{"n", 1}}));
}

TEST(Workers, AQueryOfAClosedWindowIsStoppedAndNeverAnswered) {
  testing::FakeShell shell;
  auto main = shell.add_window("main");
  auto other = shell.add_window("win-2");
  std::atomic<int> started{0}, stopped{0};
  Workers workers(shell, 2);
  workers.query({main, "main"}, "running", until_stopped(started, stopped));
  workers.query({other, "win-2"}, "other", until_stopped(started, stopped));
  while (started < 2) std::this_thread::sleep_for(1ms);
  // Both threads are busy: this one waits in the queue and is dropped.
  bool ran_waiting = false;
  workers.query({main, "main"}, "waiting", [&](const platform::StopSource&) {
    ran_waiting = true;
    return Answer{};
  });
  workers.abandon("main");
  while (stopped < 1) std::this_thread::sleep_for(1ms);
  shell.run_until([] { return false; }, 200ms);
  EXPECT_TRUE(main->received().empty());
  EXPECT_FALSE(ran_waiting);
  EXPECT_TRUE(other->received().empty());
  // The other window's query still runs until the application stops it at exit.
  workers.stop();
  EXPECT_EQ(stopped, 2);
}

#ifndef _WIN32
// A page may ask for thousands of queries at once: while they wait, they hold no descriptor.
TEST(Workers, QueuedQueriesHoldNoDescriptors) {
  auto open_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  testing::FakeShell shell;
  auto window = shell.add_window("main");
  std::atomic<int> started{0}, stopped{0};
  Workers workers(shell, 1);
  workers.query({window, "main"}, "busy", until_stopped(started, stopped));
  while (started < 1) std::this_thread::sleep_for(1ms);
  std::size_t before = open_descriptors();
  for (int i = 0; i < 1000; ++i) {
    workers.query({window, "main"}, "q" + std::to_string(i), until_stopped(started, stopped));
  }
  EXPECT_LE(open_descriptors(), before + 2);
  workers.abandon("main");
  workers.stop();
}
#endif

TEST(Workers, AnAnswerFinishedJustBeforeTheWindowClosedIsDropped) {
  testing::FakeShell shell;
  auto window = shell.add_window("main");
  Workers workers(shell);
  std::atomic<bool> done{false};
  workers.query({window, "main"}, "q", [&](const platform::StopSource&) {
    done = true;
    return Answer{};
  });
  while (!done) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // the answer is posted, not yet run
  workers.abandon("main");
  shell.drain();
  EXPECT_TRUE(window->received().empty());
}

TEST(Workers, OrderedWorkOfAClosedWindowStillRunsInOrderButIsNotAnswered) {
  testing::FakeShell shell;
  auto window = shell.add_window("main");
  std::vector<int> ran;
  {
    Workers workers(shell);
    std::atomic<bool> release{false};
    workers.in_order({window, "main"}, "1", [&](const platform::StopSource&) {
      while (!release) std::this_thread::sleep_for(1ms);
      ran.push_back(1);
      return Answer{};
    });
    for (int i = 2; i <= 5; ++i) {
      workers.in_order({window, "main"}, std::to_string(i), [&, i](const platform::StopSource&) {
        ran.push_back(i);
        return Answer{};
      });
    }
    workers.abandon("main");
    release = true;
  }  // exit: ordered work is finished before the threads are joined
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
  shell.drain();
  EXPECT_TRUE(window->received().empty());
}

#ifndef _WIN32
// A git that hangs (its index is a FIFO nobody writes) runs on a worker; when the window
// closes it is killed and its worker is free again. (POSIX: FIFOs, and git on the path.)
TEST(Workers, AGitStillRunningWhenItsWindowClosesIsKilled) {
  testing::TempDir root;
  testing::ScopedEnv global("GIT_CONFIG_GLOBAL", "/dev/null");
  fs::path repo = root.path() / "repo";
  fs::create_directories(repo);
  std::string init = "git init -q -b main '" + repo.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(init.c_str()), 0);
  ASSERT_EQ(::mkfifo((repo / ".git" / "index").c_str(), 0600), 0);

  testing::FakeShell shell;
  auto window = shell.add_window("main");
  Sidecars sidecars;
  Workers workers(shell, 1);
  handle_page_message(
      shell, sidecars, workers, {window, "main"},
      json{{"action", "gitStatus"}, {"reqId", "g"}, {"path", repo.string()}}.dump());
  std::this_thread::sleep_for(300ms);
  auto before = std::chrono::steady_clock::now();
  workers.abandon("main");
  // The one query thread is free again well before git's own limit of 10 s ends it.
  std::atomic<bool> next{false};
  auto other = shell.add_window("win-2");
  workers.query({other, "win-2"}, "n", [&](const platform::StopSource&) {
    next = true;
    return Answer{};
  });
  while (!next && std::chrono::steady_clock::now() - before < 5s) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(next);
  shell.drain();
  EXPECT_TRUE(window->received().empty());
}
#endif

}  // namespace
}  // namespace zanfo::code_bridge
