// The UI thread under Wine: tasks from many threads run on it, each thread's in its posting
// order, and a task posted by a running task runs after those already waiting; it is a COM
// single-threaded apartment while the application runs.
#include "shell/win32/ui_queue.hpp"

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "shell/win32/application.hpp"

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

// WebView2 asks for a single-threaded apartment on the thread that owns its controllers.
TEST(Application, TheUiThreadIsASingleThreadedApartmentWhileItRuns) {
  APTTYPE type = APTTYPE_MTA;
  APTTYPEQUALIFIER qualifier{};
  HRESULT asked = E_FAIL;
  {
    auto made = Application::create(std::nullopt);
    ASSERT_TRUE(made);
    auto& app = **made.value;
    EXPECT_EQ(app.run([&]() -> Result<bool> {
      asked = ::CoGetApartmentType(&type, &qualifier);
      app.quit();
      return Result<bool>::ok(true);
    }),
              0);
  }
  ASSERT_EQ(asked, S_OK);
  EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
  // And COM is left as it was found once the application has gone.
  EXPECT_EQ(::CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
}

}  // namespace
}  // namespace zanfo::shell::win32
