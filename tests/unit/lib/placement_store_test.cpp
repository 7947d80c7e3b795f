/*
 * Tests how window placements, and zoom levels in the last test, are kept in a JSON file under
 * each window's label. A store reads its file when it is constructed, put changes memory only, and
 * save writes the whole set back, so the order of these steps decides what a test sees. The
 * constructor also moves a damaged file aside, and if that fails the store refuses to save over
 * it. Disk errors come from a fault hook shared by the whole process, which has to be cleared
 * after use.
 */
#include "shell/placement_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/files.hpp"
#include "shell/state_file.hpp"
#include "shell/zoom_store.hpp"

namespace zanfo::shell {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder named after the random seed and the test, emptied before and after,
// so that what an aborted run left behind cannot affect the file counts.
struct PlacementFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zanfo-placement-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file() const { return dir / ".window-state.json"; }
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // store is constructed on it.
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(PlacementFixture, RoundTripKeepsOtherLabels) {
  Placement main{1000, 700, 40, 50, 40, 50, false, true, true, false};
  Placement other{900, 650, 5, 6, 5, 6, true, true, false, false};
  {
    // This store ends with the block, so the comparisons after it rest on the file alone.
    PlacementStore store(file());
    EXPECT_FALSE(store.get("main"));
    store.put("main", main);
    store.put("win-2", other);
    ASSERT_TRUE(store.save());
  }
  PlacementStore again(file());
  EXPECT_EQ(again.get("main"), main);
  EXPECT_EQ(again.get("win-2"), other);
  // Saving one window keeps the record of a window not open in this run.
  main.x = 99;
  again.put("main", main);
  ASSERT_TRUE(again.save());
  PlacementStore third(file());
  EXPECT_EQ(third.get("main")->x, 99);
  EXPECT_TRUE(third.get("win-2"));
  // No temporary files are left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// The damaged text moves to the .bad name during construction. The later save makes a new file and
// must leave that copy alone.
TEST_F(PlacementFixture, CorruptFileMeansDefaultsAndIsKeptAside) {
  write("{not json");
  PlacementStore store(file());
  EXPECT_FALSE(store.get("main"));
  EXPECT_EQ(read(dir / ".window-state.json.bad"), "{not json");
  store.put("main", Placement{800, 600});
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read(dir / ".window-state.json.bad"), "{not json");
}

// A second corrupt file does not replace the first one kept aside.
TEST_F(PlacementFixture, EveryCorruptFileIsKeptAsideApart) {
  write("{not json");
  PlacementStore first(file());
  // Creates the file anew, since the first store has moved the damaged one away.
  write("[still not]");
  PlacementStore second(file());
  EXPECT_EQ(read(dir / ".window-state.json.bad"), "{not json");
  EXPECT_EQ(read(dir / ".window-state.json.bad.1"), "[still not]");
}

// One bad record does not spoil the file: a width given as text, a width of zero and an array in
// place of an object are each dropped, and win-4 is kept. A negative x is valid, as on a monitor
// to the left of the main one, and a missing decorated field reads as true.
TEST_F(PlacementFixture, InvalidRecordsAreSkipped) {
  write(R"({"main":{"width":"wide","height":600},"win-2":{"width":0,"height":10},)"
        R"("win-3":[1,2],"win-4":{"width":820,"height":610,"x":-30,"y":12}})");
  PlacementStore store(file());
  EXPECT_FALSE(store.get("main"));
  EXPECT_FALSE(store.get("win-2"));
  EXPECT_FALSE(store.get("win-3"));
  auto p = store.get("win-4");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, -30);
  EXPECT_TRUE(p->decorated);
}

// The state file's parent turns into a regular file after the store has loaded. No folder can be
// made there, so the save fails even for root, whom permission bits would not stop.
TEST_F(PlacementFixture, UnwritableFolderFailsQuietly) {
  PlacementStore store(dir / "file-not-dir" / ".window-state.json");
  std::ofstream(dir / "file-not-dir") << "x";
  store.put("main", Placement{800, 600});
  EXPECT_FALSE(store.save());
}

// A placement or zoom save that fails (a full disk, a read-only folder) answers false and
// leaves the file as it was, with no temporary file beside it; so does a damaged file that
// could not be kept aside: it is never written over.
TEST_F(PlacementFixture, AFailedSaveKeepsTheFileAndLeavesNothingBehind) {
  // Clears the hook on every way out of the test, so that no later test in this process meets the
  // fault.
  struct Reset {
    ~Reset() { platform::set_file_fault({}); }
  } reset;
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::string placements = R"({"main": {"width": 800, "height": 600}})";
  const fs::path zoom_file = dir / ".window-zoom.json";
  for (auto step : {platform::FileStep::create, platform::FileStep::write,
                    platform::FileStep::close, platform::FileStep::rename}) {
    SCOPED_TRACE(int(step));
    // Both files are written and both stores loaded before the fault is set, so only saving can
    // fail.
    write(placements);
    std::ofstream(zoom_file) << R"({"main": 1.5})";
    PlacementStore store(file());
    ZoomStore zoom(zoom_file);
    store.put("main", Placement{1000, 700});
    zoom.put("main", 2.0);
    // The hook answers with an errno value for the chosen step and with 0 to let the others
    // proceed.
    platform::set_file_fault(
        [step](platform::FileStep asked, const fs::path&) { return asked == step ? ENOSPC : 0; });
    EXPECT_FALSE(store.save());
    EXPECT_FALSE(zoom.save());
    EXPECT_FALSE(write_state_file(file(), store.serialized()));
    platform::set_file_fault({});
    EXPECT_EQ(read(file()), placements);
    EXPECT_EQ(read(zoom_file), R"({"main": 1.5})");
    EXPECT_EQ(names(), (std::vector<std::string>{".window-state.json", ".window-zoom.json"}));
  }

  fs::remove(zoom_file);
  write("damaged");
  // Now the fault strikes while the constructor runs. The store remembers that the damaged file is
  // still in place, so save refuses even though the disk works again by then.
  platform::set_file_fault([](platform::FileStep asked, const fs::path&) {
    return asked == platform::FileStep::keep_aside ? EROFS : 0;
  });
  PlacementStore store(file());
  platform::set_file_fault({});
  EXPECT_FALSE(store.replaceable());
  store.put("main", Placement{1000, 700});
  EXPECT_FALSE(store.save());
  EXPECT_EQ(read(file()), "damaged");
  EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});
}

}  // namespace
}  // namespace zanfo::shell
