// The UI queue under Wine: tasks from many threads run on the UI thread, each thread's in its
// posting order, and a task posted by a running task runs after those already waiting.
#include "shell/win32/ui_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace zanfo::shell::win32 {
namespace {

void run_loop() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

TEST(UiQueue, KeepsEachThreadsOrderAndRunsOnTheUiThread) {
  auto queue = UiQueue::create();
  ASSERT_TRUE(queue);
  constexpr int threads = 4;
  constexpr int per_thread = 2000;
  std::vector<std::pair<int, int>> ran;
  bool all_on_ui = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        queue->post([&, t, i] {
          all_on_ui = all_on_ui && queue->on_ui_thread();
          ran.emplace_back(t, i);
        });
      }
    });
  }
  std::thread ender([&] {
    for (auto& p : posters) p.join();
    queue->post([] { ::PostQuitMessage(0); });
  });
  run_loop();
  ender.join();

  EXPECT_TRUE(all_on_ui);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(threads * per_thread));
  std::vector<int> next(threads, 0);
  for (auto [t, i] : ran) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST(UiQueue, ATaskPostedByATaskRunsAfterTheWaitingOnes) {
  auto queue = UiQueue::create();
  ASSERT_TRUE(queue);
  std::vector<std::string> ran;
  queue->post([&] {
    ran.push_back("a");
    queue->post([&] {
      ran.push_back("c");
      ::PostQuitMessage(0);
    });
  });
  queue->post([&] { ran.push_back("b"); });
  run_loop();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace zanfo::shell::win32
