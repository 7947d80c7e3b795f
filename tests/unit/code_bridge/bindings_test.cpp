#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <sstream>

#include "code_bridge/bindings.hpp"
#include "code_bridge/dispatcher.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace zanfo::code_bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class BindingsTest : public ::testing::Test {
 protected:
  BindingsTest() { shell_.data_directory = data_dir_; }

  testing::PageScript ask(json m) {
    handle_page_message(shell_, sidecars_, {window_, "main"}, m.dump());
    auto scripts = window_->scripts();
    return scripts.empty() ? testing::PageScript{} : testing::read_script(scripts.back());
  }
  testing::PageScript get(const std::string& project) {
    return ask({{"action", "getBinding"}, {"reqId", "g"}, {"projectId", project}});
  }
  void set(json project, json path) {
    auto answer =
        ask({{"action", "setBinding"}, {"reqId", "s"}, {"projectId", project}, {"path", path}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.data, (json{{"ok", true}}));
  }
  std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_file(const std::string& text) {
    fs::create_directories(data_dir_);
    std::ofstream(file_, std::ios::binary) << text;
  }

  testing::TempDir root_;
  // Not created: the first binding creates the folder with its parents.
  fs::path data_dir_ = root_.path() / "share" / "cloud.marvet.zanfo";
  fs::path file_ = data_dir_ / "modo-code-bindings.json";
  testing::FakeShell shell_;
  Sidecars sidecars_;
  std::shared_ptr<testing::FakeWindow> window_ = shell_.add_window("main");
};

TEST_F(BindingsTest, StoresBindingsInTheWrittenForm) {
  EXPECT_EQ(get("p1").data, (json{{"path", nullptr}}));
  set("b", "/home/u/b");
  set("a", "C:\\proj \"x\"/é");
  EXPECT_EQ(file_text(file_), "{\n  \"a\": \"C:\\\\proj \\\"x\\\"/é\",\n  \"b\": \"/home/u/b\"\n}");
  EXPECT_EQ(get("a").data, (json{{"path", "C:\\proj \"x\"/é"}}));
  set("b", "");
  EXPECT_EQ(get("b").data, (json{{"path", ""}}));
  EXPECT_EQ(get("B").data, (json{{"path", nullptr}}));
  EXPECT_EQ(load_bindings(shell_), (json{{"a", "C:\\proj \"x\"/é"}, {"b", ""}}));
  // Only the user may read which folders belong to which project (on Windows the file's DACL
  // says so, read back in platform_win32_test.cpp).
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // The temporary file of the atomic replacement is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
}

TEST_F(BindingsTest, AnEmptyProjectIdWritesNothing) {
  set("", "/x");
  set(5, "/x");
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(get("").data, (json{{"path", nullptr}}));
}

TEST_F(BindingsTest, NonStringPathIsStoredAsTheEmptyText) {
  set("p", 42);
  EXPECT_EQ(get("p").data, (json{{"path", ""}}));
}

TEST_F(BindingsTest, OtherMembersAreWrittenBackUnchanged) {
  write_file(R"({"z": 3, "n": null, "o": {"k": [1, {}], "e": []}, "a": "/a"})");
  EXPECT_EQ(get("z").data, (json{{"path", nullptr}}));
  EXPECT_EQ(get("o").data, (json{{"path", nullptr}}));
  set("m", "/m");
  EXPECT_EQ(file_text(file_),
            "{\n"
            "  \"a\": \"/a\",\n"
            "  \"m\": \"/m\",\n"
            "  \"n\": null,\n"
            "  \"o\": {\n"
            "    \"e\": [],\n"
            "    \"k\": [\n"
            "      1,\n"
            "      {}\n"
            "    ]\n"
            "  },\n"
            "  \"z\": 3\n"
            "}");
}

TEST_F(BindingsTest, AnUnusableFileReadsAsEmptyAndIsKeptAsideBeforeANewOneIsWritten) {
  const std::string bad_contents[] = {"[\"/a\"]", "{\"a\": \"/a\"", "{\"a\": \"\xff\"}", "7"};
  for (const auto& bad : bad_contents) {
    fs::remove_all(data_dir_);
    write_file(bad);
    EXPECT_EQ(get("a").data, (json{{"path", nullptr}})) << bad;
    EXPECT_EQ(file_text(file_), bad);
    set("p", "/p");
    EXPECT_EQ(file_text(file_), "{\n  \"p\": \"/p\"\n}");
    EXPECT_EQ(file_text(data_dir_ / "modo-code-bindings.json.bad"), bad);
  }
  // A second unusable file does not replace the first one kept aside.
  write_file("oops");
  set("q", "/q");
  EXPECT_EQ(file_text(data_dir_ / "modo-code-bindings.json.bad"), bad_contents[3]);
  EXPECT_EQ(file_text(data_dir_ / "modo-code-bindings.json.bad.1"), "oops");
}

TEST_F(BindingsTest, WithoutADataFolderNothingIsStoredAndTheAnswersStillSucceed) {
  shell_.data_directory.reset();
  set("p", "/p");
  EXPECT_EQ(get("p").data, (json{{"path", nullptr}}));
  EXPECT_EQ(bindings_path(shell_), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir_));
}

TEST_F(BindingsTest, PickFolderAnswersWhenThePickerCloses) {
  ask({{"action", "pickFolder"}, {"reqId", "p1"}});
  ask({{"action", "pickFolder"}, {"reqId", "p2"}});
  EXPECT_TRUE(window_->scripts().empty());
  ASSERT_EQ(shell_.pickers.size(), 2u);
  EXPECT_EQ(shell_.pickers[0].parent, window_);

  shell_.pickers[1].done(std::nullopt);
  shell_.pickers[0].done("/home/u/projeto ação");
  ASSERT_EQ(window_->scripts().size(), 2u);
  EXPECT_EQ(window_->scripts()[0], reply_script("p2", true, {{"path", nullptr}}));
  EXPECT_EQ(window_->scripts()[1], reply_script("p1", true, {{"path", "/home/u/projeto ação"}}));
}

}  // namespace
}  // namespace zanfo::code_bridge
