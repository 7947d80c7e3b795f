#include "shell/placement_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  // What the application does with a store, on its background writer's thread: the whole text
  // written over the file, unless that file must not be written over.
  template <typename Store>
  static bool save(const Store& store) {
    return store.replaceable() && write_state_file(store.path(), store.serialized());
  }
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
    PlacementStore store(file());
    EXPECT_FALSE(store.get("main"));
    store.put("main", main);
    store.put("win-2", other);
    ASSERT_TRUE(save(store));
  }
  PlacementStore again(file());
  EXPECT_EQ(again.get("main"), main);
  EXPECT_EQ(again.get("win-2"), other);
  // Saving one window keeps the record of a window not open in this run.
  main.x = 99;
  again.put("main", main);
  ASSERT_TRUE(save(again));
  PlacementStore third(file());
  EXPECT_EQ(third.get("main")->x, 99);
  EXPECT_TRUE(third.get("win-2"));
  // No temporary files are left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(PlacementFixture, CorruptFileMeansDefaultsAndIsKeptAside) {
  write("{not json");
  PlacementStore store(file());
  EXPECT_FALSE(store.get("main"));
  EXPECT_EQ(read(dir / ".window-state.json.bad"), "{not json");
  store.put("main", Placement{800, 600});
  ASSERT_TRUE(save(store));
  EXPECT_EQ(read(dir / ".window-state.json.bad"), "{not json");
}

// A second corrupt file does not replace the first one kept aside.
TEST_F(PlacementFixture, EveryCorruptFileIsKeptAsideApart) {
  write("{not json");
  PlacementStore first(file());
  write("[still not]");
  PlacementStore second(file());
  EXPECT_EQ(read(dir / ".window-state.json.bad"), "{not json");
  EXPECT_EQ(read(dir / ".window-state.json.bad.1"), "[still not]");
}

TEST_F(PlacementFixture, InvalidRecordsAreSkipped) {
  write(R"({"main":{"width":"wide","height":600},"win-2":{"width":0,"height":10},)"
        R"("win-3":[1,2],"win-4":{"width":820,"height":610,"x":-30,"y":12},)"
        R"("win-5":{"width":4294968576,"height":800},"win-6":{"width":-4294966496,"height":800})"
        R"(,"win-7":{"width":820,"height":610,"x":4294967326}})");
  PlacementStore store(file());
  EXPECT_FALSE(store.get("main"));
  EXPECT_FALSE(store.get("win-2"));
  EXPECT_FALSE(store.get("win-3"));
  // Numbers an int cannot hold are not cut down to ones that look right (1280, 800 and 30).
  EXPECT_FALSE(store.get("win-5"));
  EXPECT_FALSE(store.get("win-6"));
  ASSERT_TRUE(store.get("win-7"));
  EXPECT_EQ(store.get("win-7")->x, 0);
  auto p = store.get("win-4");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, -30);
  EXPECT_TRUE(p->decorated);
}

// Where a window cannot learn its position (Wayland), a capture keeps the saved position and
// never writes one of its own.
TEST(KeepSavedPosition, SizeAndStatesFromTheCapturePositionFromTheRecord) {
  Placement captured{1000, 700, 0, 0, 0, 0, true, true, false, true};
  Placement positioned{640, 480, 160, 120, 150, 110, false, true, true, false};
  Placement unpositioned{640, 480};
  unpositioned.has_position = false;
  struct Case {
    const char* what;
    std::optional<Placement> saved;
    bool has_position;
    int x, y, prev_x, prev_y;
  };
  const Case cases[] = {
      {"no record", std::nullopt, false, 0, 0, 0, 0},
      {"a record with a position", positioned, true, 160, 120, 150, 110},
      {"a record without a position", unpositioned, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placement p = keep_saved_position(captured, c.saved);
    EXPECT_EQ(p.has_position, c.has_position);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.prev_x, c.prev_x);
    EXPECT_EQ(p.prev_y, c.prev_y);
    EXPECT_EQ(p.width, 1000);
    EXPECT_EQ(p.height, 700);
    EXPECT_TRUE(p.maximized);
    EXPECT_FALSE(p.decorated);
    EXPECT_TRUE(p.fullscreen);
  }
}

// A record without a position is written without one and read back as such; a record with
// one keeps it.
TEST_F(PlacementFixture, ARecordWithoutPositionStaysWithout) {
  Placement sized{1000, 700};
  sized.has_position = false;
  Placement placed{900, 650, 160, 120, 160, 120, false, true, true, false};
  {
    PlacementStore store(file());
    store.put("main", sized);
    store.put("win-2", placed);
    ASSERT_TRUE(save(store));
  }
  auto text = nlohmann::json::parse(read(file()));
  EXPECT_FALSE(text["main"].contains("x"));
  EXPECT_FALSE(text["main"].contains("prev_x"));
  EXPECT_EQ(text["win-2"]["x"], 160);
  PlacementStore again(file());
  EXPECT_EQ(again.get("main"), sized);
  EXPECT_EQ(again.get("win-2"), placed);
  // A record with half a position has none.
  write(R"({"main":{"width":800,"height":600,"x":40}})");
  EXPECT_FALSE(PlacementStore(file()).get("main")->has_position);
}

TEST_F(PlacementFixture, UnwritableFolderFailsQuietly) {
  PlacementStore store(dir / "file-not-dir" / ".window-state.json");
  std::ofstream(dir / "file-not-dir") << "x";
  store.put("main", Placement{800, 600});
  EXPECT_FALSE(save(store));
}

// A placement or zoom save that fails (a full disk, a read-only folder) answers false and
// leaves the file as it was, with no temporary file beside it; so does a damaged file that
// could not be kept aside: it is never written over.
TEST_F(PlacementFixture, AFailedSaveKeepsTheFileAndLeavesNothingBehind) {
  struct Reset {
    ~Reset() { platform::set_file_fault({}); }
  } reset;
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::string placements = R"({"main": {"width": 800, "height": 600}})";
  const fs::path zoom_file = dir / ".window-zoom.json";
  for (auto step : {platform::FileStep::create, platform::FileStep::write,
                    platform::FileStep::close, platform::FileStep::rename}) {
    SCOPED_TRACE(int(step));
    write(placements);
    std::ofstream(zoom_file) << R"({"main": 1.5})";
    PlacementStore store(file());
    ZoomStore zoom(zoom_file);
    store.put("main", Placement{1000, 700});
    zoom.put("main", 2.0);
    platform::set_file_fault(
        [step](platform::FileStep asked, const fs::path&) { return asked == step ? ENOSPC : 0; });
    EXPECT_FALSE(save(store));
    EXPECT_FALSE(save(zoom));
    EXPECT_FALSE(write_state_file(file(), store.serialized()));
    platform::set_file_fault({});
    EXPECT_EQ(read(file()), placements);
    EXPECT_EQ(read(zoom_file), R"({"main": 1.5})");
    EXPECT_EQ(names(), (std::vector<std::string>{".window-state.json", ".window-zoom.json"}));
  }

  fs::remove(zoom_file);
  write("damaged");
  platform::set_file_fault([](platform::FileStep asked, const fs::path&) {
    return asked == platform::FileStep::keep_aside ? EROFS : 0;
  });
  PlacementStore store(file());
  platform::set_file_fault({});
  EXPECT_FALSE(store.replaceable());
  store.put("main", Placement{1000, 700});
  EXPECT_FALSE(save(store));
  EXPECT_EQ(read(file()), "damaged");
  EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});
}

}  // namespace
}  // namespace zanfo::shell
