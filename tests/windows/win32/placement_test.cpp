// Window placement on Win32 under Wine's X11 driver: written when the window closes, put back
// before the first show (never shown elsewhere first), and brought onto a monitor Wine reports
// when the record lies off every one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/placement_store.hpp"
#include "shell/state_file.hpp"
#include "shell/win32/application.hpp"
#include "shell/win32/placement.hpp"

namespace zanfo::shell::win32 {
namespace {

namespace fs = std::filesystem;

class Placements : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zanfo-placement-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / ".window-state.json"; }

  void save(const Placement& p) {
    PlacementStore store(file());
    store.put("main", p);
    ASSERT_TRUE(write_state_file(store.path(), store.serialized()));
  }

  // One run of the application: a window labelled "main", restored, then `body` with it hidden
  // and `shown` once it is shown; the run ends when the window closes.
  void run(const std::function<void(Frame&)>& hidden, const std::function<void(Frame&)>& shown) {
    auto made = Application::create(dir_);
    ASSERT_TRUE(made);
    auto& app = **made.value;
    int status = app.run([&]() -> Result<bool> {
      auto frame = app.build_frame({"main", "Zanfo", 640, 400, 320, 200});
      if (!frame) return Result<bool>::fail(frame.error);
      auto& f = **frame.value;
      app.restore_placement(f);
      hidden(f);
      f.show();
      shown(f);
      f.close();
      return Result<bool>::ok(true);
    });
    EXPECT_EQ(status, 0);
  }

  fs::path dir_;
};

RECT window_rect(const Frame& f) {
  RECT r{};
  ::GetWindowRect(f.hwnd(), &r);
  return r;
}

SIZE client_size(const Frame& f) {
  RECT r{};
  ::GetClientRect(f.hwnd(), &r);
  return {r.right, r.bottom};
}

TEST_F(Placements, AreWrittenWhenTheWindowCloses) {
  run([](Frame&) {},
      [](Frame& f) {
        ::SetWindowPos(f.hwnd(), nullptr, 130, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        RECT r{0, 0, 700, 450};
        ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, ::GetMenu(f.hwnd()) != nullptr, 0);
        ::SetWindowPos(f.hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                       SWP_NOMOVE | SWP_NOZORDER);
      });
  auto saved = PlacementStore(file()).get("main");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x, 130);
  EXPECT_EQ(saved->y, 90);
  EXPECT_EQ(saved->width, 700);
  EXPECT_EQ(saved->height, 450);
  EXPECT_FALSE(saved->maximized);
  EXPECT_TRUE(saved->has_position);
}

TEST_F(Placements, AreRestoredBeforeTheFirstShow) {
  Placement p;
  p.x = 210;
  p.y = 160;
  p.width = 720;
  p.height = 480;
  save(p);
  bool hidden_in_place = false;
  RECT shown_at{};
  SIZE client{};
  run(
      [&](Frame& f) {
        RECT r = window_rect(f);
        hidden_in_place = !::IsWindowVisible(f.hwnd()) && r.left == 210 && r.top == 160;
      },
      [&](Frame& f) {
        shown_at = window_rect(f);
        client = client_size(f);
      });
  EXPECT_TRUE(hidden_in_place);
  EXPECT_EQ(shown_at.left, 210);
  EXPECT_EQ(shown_at.top, 160);
  EXPECT_EQ(client.cx, 720);
  EXPECT_EQ(client.cy, 480);
}

TEST_F(Placements, ARecordOffEveryMonitorIsBroughtOnScreen) {
  const auto areas = work_areas();
  ASSERT_FALSE(areas.empty());
  Placement p;
  p.x = -6000;
  p.y = -5000;
  p.width = 640;
  p.height = 400;
  save(p);
  RECT shown_at{};
  run([](Frame&) {}, [&](Frame& f) { shown_at = window_rect(f); });
  // Before: on no monitor Wine reports. After: inside one's work area.
  RECT off{-6000, -5000, -6000 + 640, -5000 + 400};
  EXPECT_EQ(::MonitorFromRect(&off, MONITOR_DEFAULTTONULL), nullptr);
  bool inside = false;
  for (const auto& a : areas) {
    inside = inside || (shown_at.left >= a.x && shown_at.top >= a.y &&
                        shown_at.right <= a.x + a.width && shown_at.bottom <= a.y + a.height);
  }
  EXPECT_TRUE(inside) << shown_at.left << "," << shown_at.top;
}

TEST_F(Placements, AMaximisedWindowComesBackMaximised) {
  Placement p;
  p.x = p.prev_x = 50;
  p.y = p.prev_y = 40;
  p.width = 640;
  p.height = 400;
  p.maximized = true;
  save(p);
  bool zoomed = false;
  run([](Frame&) {}, [&](Frame& f) { zoomed = ::IsZoomed(f.hwnd()); });
  EXPECT_TRUE(zoomed);
  auto saved = PlacementStore(file()).get("main");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->maximized);
  // The place to come back to from maximised is kept.
  EXPECT_EQ(saved->x, 50);
  EXPECT_EQ(saved->y, 40);
}

}  // namespace
}  // namespace zanfo::shell::win32
