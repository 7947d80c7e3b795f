#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <fstream>
#include <functional>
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

  // Asks and waits for the answer, which comes from a worker through the UI queue.
  testing::PageScript ask(json m, bool answered = true) {
    std::size_t before = window_->received().size();
    handle_page_message(shell_, sidecars_, workers_, {window_, "main"}, m.dump());
    if (answered) shell_.run_until([&] { return window_->received().size() > before; });
    auto scripts = window_->received();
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
  Workers workers_{shell_};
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
  EXPECT_EQ(load_bindings(data_dir_), (json{{"a", "C:\\proj \"x\"/é"}, {"b", ""}}));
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

// getBinding reads only the member it is asked for; it must read every file as the writer's full
// parse does, or a page would see a folder that the next write drops, or miss one it keeps.
TEST_F(BindingsTest, AnswersAsTheFullReadOfTheFileSees) {
  std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string text;
    json path;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"a\": \"/a\"}", "/a"},
      {R"({"a": "/1", "b": "/b", "a": "/2"})", "/2"},
      {R"({"a": "/1", "a": 3})", nullptr},
      {R"({"\u0061": "/a\u00e9"})", "/a\u00e9"},
      {R"({"a": "x\ud800y"})", "x\uFFFDy"},
      {R"({"b": "\udc00", "a": "/a"})", "/a"},
      {R"({"a": "/a", "n": [1.5e3, -0, 12345678901234567890]})", "/a"},
      {R"({"a": "/a", "n": 123456789012345678901234567890})", "/a"},
      {"{\"a\": \"/a\", \"d\": " + deep + "}", nullptr},
      {"{\"a\": \"/a\", \"b\": \"\xff\"}", nullptr},
      {R"({"a": "/a"} x)", nullptr},
      {R"({"a": "/a"}{})", nullptr},
      {std::string("{\"a\": \"/a\"}\0junk", 16), nullptr},
      {" \n{\"a\": \"/a\"}\n", "/a"},
      {"", nullptr},
      {R"({"a": {"a": "/inner"}})", nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(data_dir_);
    write_file(c.text);
    json all = load_bindings(data_dir_);
    json seen = all.contains("a") && all["a"].is_string() ? all["a"] : json(nullptr);
    EXPECT_EQ(seen, c.path) << c.text;
    EXPECT_EQ(get("a").data, (json{{"path", c.path}})) << c.text;
  }
}

// Only a file that was read and does not parse is unusable. One that cannot be read right now
// is left alone: the write is refused with a clear error and nothing is kept aside.
// Read errors made with POSIX links and permission bits; on Windows a file held open by another
// program is the read error that matters, tested with the platform's file writer.
#ifndef _WIN32
TEST_F(BindingsTest, AFileThatCannotBeReadIsLeftAloneAndTheWriteFails) {
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a directory in its place", [&] { fs::create_directories(file_); }},
      {"a link to itself",
       [&] {
         fs::create_directories(data_dir_);
         fs::create_symlink(file_.filename(), file_);
       }},
      {"no access",
       [&] {
         write_file(R"({"a": "/a"})");
         fs::permissions(file_, fs::perms::none);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(data_dir_);
    c.make();
    // As root, no access still reads: that case then writes as usual.
    if (c.what == "no access" && ::geteuid() == 0) continue;
    auto answer =
        ask({{"action", "setBinding"}, {"reqId", "s"}, {"projectId", "p"}, {"path", "/p"}});
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.data["error"].get<std::string>().rfind(kBindingsUnreadable, 0), 0u)
        << c.what << ": " << answer.data;
    EXPECT_EQ(get("p").data, (json{{"path", nullptr}})) << c.what;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_dir_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"modo-code-bindings.json"}) << c.what;
  }
}

// A binding that could not be stored is answered as a failure with its cause in pt-BR; the
// file keeps every binding stored before and no temporary file is left. Through the fault seam
// for each step of the write, and for a damaged file that could not be kept aside first.
TEST_F(BindingsTest, AFailedWriteAnswersFailureAndKeepsTheFile) {
  struct Case {
    const char* what;
    platform::FileStep step;
    int error;
    std::string before;
    std::string_view answer;
    std::string cause;
  };
  const std::string stored = "{\n  \"p1\": \"/p1\"\n}";
  const Case cases[] = {
      {"no room for the new file", platform::FileStep::create, ENOSPC, stored, kBindingsUnwritable,
       "o disco está cheio"},
      {"a full disk while writing", platform::FileStep::write, ENOSPC, stored, kBindingsUnwritable,
       "o disco está cheio"},
      {"a flush that fails", platform::FileStep::sync, EIO, stored, kBindingsUnwritable,
       "erro de leitura ou gravação no disco"},
      {"a close that fails", platform::FileStep::close, ENOSPC, stored, kBindingsUnwritable,
       "o disco está cheio"},
      {"a read-only folder", platform::FileStep::rename, EROFS, stored, kBindingsUnwritable,
       "a pasta está num disco só de leitura"},
      {"a damaged file that cannot be kept aside", platform::FileStep::keep_aside, EACCES,
       "{\"p1\": ", kBindingsNotKeptAside, "sem permissão para gravar na pasta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_dir_);
    write_file(c.before);
    testing::PageScript answer;
    {
      testing::ScopedFileFault fault(c.step, c.error);
      answer =
          ask({{"action", "setBinding"}, {"reqId", "s"}, {"projectId", "p2"}, {"path", "/tmp"}});
    }
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.data, (json{{"error", std::string(c.answer) + c.cause}}));
    EXPECT_EQ(file_text(file_), c.before);
    EXPECT_EQ(testing::listing(data_dir_), std::vector<std::string>{kBindingsFileName});
    EXPECT_EQ(get("p2").data, (json{{"path", nullptr}}));
  }
}

#ifndef _WIN32
// The same on a real disk: full, and read-only.
TEST_F(BindingsTest, AFullOrReadOnlyDiskAnswersFailureAndKeepsTheFile) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "read-only");
    testing::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
    shell_.data_directory = disk.path();
    fs::path file = disk.path() / kBindingsFileName;
    set("p1", "/p1");
    const std::string stored = file_text(file);
    std::vector<std::string> names = {kBindingsFileName};
    if (full) {
      disk.fill("filler");
      names.insert(names.begin(), "filler");
    } else {
      ASSERT_TRUE(disk.make_read_only());
    }
    auto answer =
        ask({{"action", "setBinding"}, {"reqId", "s"}, {"projectId", "p2"}, {"path", "/tmp"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.data, (json{{"error", std::string(kBindingsUnwritable) +
                                               (full ? "o disco está cheio"
                                                     : "a pasta está num disco só de leitura")}}));
    EXPECT_EQ(file_text(file), stored);
    EXPECT_EQ(testing::listing(disk.path()), names);
    EXPECT_EQ(get("p1").data, (json{{"path", "/p1"}}));
    EXPECT_EQ(get("p2").data, (json{{"path", nullptr}}));
  }
}
#endif

// A bindings file kept elsewhere through a link is updated there; the link stays a link.
TEST_F(BindingsTest, ALinkedFileIsUpdatedWhereItPoints) {
  fs::path elsewhere = root_.path() / "sync" / "bindings.json";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << R"({"a": "/a"})";
  fs::create_directories(data_dir_);
  fs::create_symlink(fs::relative(elsewhere, data_dir_), file_);
  set("b", "/b");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_EQ(file_text(elsewhere), "{\n  \"a\": \"/a\",\n  \"b\": \"/b\"\n}");
  // A link whose file is not there yet creates it where it points.
  fs::remove(elsewhere);
  set("c", "/c");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_EQ(file_text(elsewhere), "{\n  \"c\": \"/c\"\n}");
  // A linked file that does not parse is kept aside beside the file it points to.
  std::ofstream(elsewhere) << "oops";
  set("d", "/d");
  EXPECT_EQ(file_text(elsewhere.string() + ".bad"), "oops");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
}

// Reads and writes run on one worker in the order asked, so a read after a write sees it.
#endif

TEST_F(BindingsTest, ReadsAndWritesKeepTheirOrder) {
  for (int i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    handle_page_message(
        shell_, sidecars_, workers_, {window_, "main"},
        json{{"action", "setBinding"}, {"reqId", "s" + n}, {"projectId", "p"}, {"path", "/p" + n}}
            .dump());
    handle_page_message(
        shell_, sidecars_, workers_, {window_, "main"},
        json{{"action", "getBinding"}, {"reqId", "g" + n}, {"projectId", "p"}}.dump());
  }
  shell_.run_until([&] { return window_->received().size() == 100; });
  ASSERT_EQ(window_->received().size(), 100u);
  for (int i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(window_->received()[2 * i], reply_script("s" + n, true, {{"ok", true}}));
    EXPECT_EQ(window_->received()[2 * i + 1], reply_script("g" + n, true, {{"path", "/p" + n}}));
  }
}

TEST_F(BindingsTest, WithoutADataFolderNothingIsStoredAndTheAnswersStillSucceed) {
  shell_.data_directory.reset();
  set("p", "/p");
  EXPECT_EQ(get("p").data, (json{{"path", nullptr}}));
  EXPECT_EQ(bindings_path(shell_), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir_));
}

TEST_F(BindingsTest, PickFolderAnswersWhenThePickerCloses) {
  ask({{"action", "pickFolder"}, {"reqId", "p1"}}, false);
  ask({{"action", "pickFolder"}, {"reqId", "p2"}}, false);
  EXPECT_TRUE(window_->received().empty());
  ASSERT_EQ(shell_.pickers.size(), 2u);
  EXPECT_EQ(shell_.pickers[0].parent, window_);

  shell_.pickers[1].done(std::nullopt);
  shell_.pickers[0].done("/home/u/projeto ação");
  ASSERT_EQ(window_->received().size(), 2u);
  EXPECT_EQ(window_->received()[0], reply_script("p2", true, {{"path", nullptr}}));
  EXPECT_EQ(window_->received()[1], reply_script("p1", true, {{"path", "/home/u/projeto ação"}}));
}

}  // namespace
}  // namespace zanfo::code_bridge
