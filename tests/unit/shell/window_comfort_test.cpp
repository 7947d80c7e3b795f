// The portable parts of the window's comforts: the zoom ladder and its file, and keeping a
// restored window on a monitor that is there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/screen_fit.hpp"
#include "shell/state_file.hpp"
#include "shell/zoom_store.hpp"

namespace zanfo::shell {
namespace {

namespace fs = std::filesystem;

TEST(ZoomLadder, StepsHoldAtTheEndsAndSnapBetweenSteps) {
  struct Row {
    double current;
    int direction;
    double expected;
  };
  // 0.6700001 counts as the 0.67 step, so stepping down gives 0.5 and not 0.67 again: a tiny
  // rounding error must not use up a key press. Infinity is no usable level and falls back to 1.0.
  for (auto [current, direction, expected] : std::vector<Row>{
           {1.0, 1, 1.1},
           {1.0, -1, 0.9},
           {0.3, -1, 0.3},
           {3.0, 1, 3.0},
           {1.2, 1, 1.25},
           {1.2, -1, 1.1},
           {5.0, -1, 3.0},
           {0.1, 1, 0.3},
           {1.25, 1, 1.5},
           {2.0, 0, 1.0},
           {0.67, 1, 0.8},
           {0.6700001, -1, 0.5},
           {1.0 / 0.0, 1, 1.0},
       }) {
    EXPECT_DOUBLE_EQ(zoom_step(current, direction), expected) << current << " " << direction;
  }
  // Stepping up from the bottom reaches the top and back down again, every step distinct.
  double level = 0.3;
  int steps = 0;
  // The bound of 50 ends the loop even if the steps became too small to reach 3.0.
  while (level < 3.0 && steps < 50) {
    double next = zoom_step(level, 1);
    ASSERT_GT(next, level);
    level = next;
    ++steps;
  }
  // Twelve moves mean thirteen levels, counting both 0.3 and 3.0; adding or removing a level
  // changes this number.
  EXPECT_EQ(steps, 12);
}

struct ZoomFileFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zanfo-zoom-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that died before TearDown may have left, since the folder's name is the
    // same in every run.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file() const { return dir / ".window-zoom.json"; }
};

TEST_F(ZoomFileFixture, RoundTripForgetsTheNormalSize) {
  {
    ZoomStore store(file());
    EXPECT_FALSE(store.get("main"));
    store.put("main", 1.25);
    store.put("win-2", 0.8);
    store.put("win-3", 1.5);
    // Putting 1.0 drops the 1.5 recorded just before, so the reopened store has no entry for
    // win-3.
    store.put("win-3", 1.0);
    ASSERT_TRUE(write_state_file(store.path(), store.serialized()));
  }
  ZoomStore again(file());
  EXPECT_DOUBLE_EQ(*again.get("main"), 1.25);
  EXPECT_DOUBLE_EQ(*again.get("win-2"), 0.8);
  EXPECT_FALSE(again.get("win-3"));
}

// Each entry is judged alone: a wrong type or an out-of-range number costs only its own label, and
// "d" still loads.
TEST_F(ZoomFileFixture, HostileValuesAreDroppedAndABrokenFileIsKeptAside) {
  std::ofstream(file()) << R"({"main": 1e308, "a": -1, "b": "2", "c": 0.001, "d": 2.5, "e": null})";
  ZoomStore store(file());
  for (const char* label : {"main", "a", "b", "c", "e"}) EXPECT_FALSE(store.get(label)) << label;
  EXPECT_DOUBLE_EQ(*store.get("d"), 2.5);

  std::ofstream(file(), std::ios::trunc) << "{ not json";
  ZoomStore broken(file());
  EXPECT_FALSE(broken.get("d"));
  EXPECT_TRUE(fs::exists(file().string() + ".bad"));
  // The damaged file is moved, not copied, so its old name is free for the next save.
  EXPECT_FALSE(fs::exists(file()));
}

TEST(ScreenFit, OnScreenStaysOffScreenComesToTheNearestMonitor) {
  const Rect left{0, 0, 1920, 1050};  // work area of a 1920x1080 monitor with a panel
  const Rect right{1920, 0, 1280, 1024};
  struct Row {
    const char* what;
    Rect window;
    std::vector<Rect> areas;
    Rect expected;
  };
  // A window that overlaps an area is left alone. Otherwise it is shrunk to the area if larger,
  // then moved just far enough to fit: x 2200 with width 1000 becomes 1920 - 1000 = 920. With no
  // usable area it stays unchanged.
  for (const auto& row : std::vector<Row>{
           {"inside", {100, 100, 1280, 800}, {left}, {100, 100, 1280, 800}},
           {"partly off still overlaps", {1800, 900, 1280, 800}, {left}, {1800, 900, 1280, 800}},
           {"right monitor unplugged", {2200, 100, 1000, 700}, {left}, {920, 100, 1000, 700}},
           {"far below and right", {5000, 4000, 1280, 800}, {left}, {640, 250, 1280, 800}},
           {"negative, too big", {-9000, -9000, 2560, 1440}, {left}, {0, 0, 1920, 1050}},
           {"nearest of two", {3300, 100, 800, 600}, {left, right}, {2400, 100, 800, 600}},
           {"above the left one", {10, -2000, 800, 600}, {left, right}, {10, 0, 800, 600}},
           {"no monitors known", {5000, 5000, 800, 600}, {}, {5000, 5000, 800, 600}},
           {"empty areas ignored", {5000, 5000, 800, 600}, {{0, 0, 0, 0}}, {5000, 5000, 800, 600}},
           {"huge coordinates", {2147480000, 2147480000, 800, 600}, {left}, {1120, 450, 800, 600}},
       }) {
    EXPECT_EQ(fit_on_screen(row.window, row.areas), row.expected) << row.what;
  }
}

}  // namespace
}  // namespace zanfo::shell
