/*
 * Checks the two questions a page can ask about a folder: its git status and its list of entries.
 * The pure steps (parsing git's output, sorting entries, cutting a long answer into pieces) are
 * called directly with made-up input. The rest works on real temporary folders and repositories,
 * either by calling the query functions or by sending a page message and running the fake shell
 * until the reply reaches the window. Tests that replace PATH or set git variables first build
 * their repository, because the setup commands run in the same environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "code_bridge/dispatcher.hpp"
#include "code_bridge/folder_queries.hpp"
#include "fake_shell.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"

namespace zanfo::code_bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The branch is the header's text up to "..." or the first space, so "No commits yet on main"
// gives "No". A later header replaces an earlier one, even with nothing. A file line needs two
// status characters, a space and a path: "abc" and "M " are dropped. Characters are counted, not
// bytes, as "éM x" shows. The status is trimmed, the path keeps git's quotes and arrow, and a
// carriage return is removed only in front of a newline.
TEST(ParseGitStatus, ReadsTheBranchAndTheChangedFiles) {
  struct Case {
    std::string output;
    std::string branch;
    std::vector<std::pair<std::string, std::string>> files;  // status, path
  };
  const Case cases[] = {
      {"## main...origin/main [ahead 1]\n M src/a.txt\n?? new.txt\n",
       "main",
       {{"M", "src/a.txt"}, {"??", "new.txt"}}},
      {"## main\n", "main", {}},
      {"## No commits yet on main\n?? a\n", "No", {{"??", "a"}}},
      {"## HEAD (no branch)\n", "HEAD", {}},
      {"## feature/x...origin/feature/x\n", "feature/x", {}},
      {" M a\n", "", {{"M", "a"}}},
      {"## a\n## \n", "", {}},
      {"## a\n## b...c\n", "b", {}},
      {"R  old name -> new name\nMM x\r\nM  y\n!! z\n",
       "",
       {{"R", "old name -> new name"}, {"MM", "x"}, {"M", "y"}, {"!!", "z"}}},
      {"ab\nabc\nM \n?? \"sp ace\"\n?? last", "", {{"??", "\"sp ace\""}, {"??", "last"}}},
      {"?? é\néM x\n", "", {{"??", "é"}, {"éM", "x"}}},
      {"?? a\xff\n", "", {{"??", "a\uFFFD"}}},
      {"?? a\r", "", {{"??", "a\r"}}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    GitStatus status = parse_git_status(c.output);
    EXPECT_EQ(status.branch, c.branch) << c.output;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& f : status.files) files.emplace_back(f.status, f.path);
    EXPECT_EQ(files, c.files) << c.output;
  }
}

// Runs real git cut off from the machine's own settings: the home folder is the temporary one, the
// global configuration is empty and the system one is ignored. The author and committer come from
// the environment because no configuration is left to name them, and git commit needs both.
class GitStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The repositories are made with git through a POSIX shell; Wine has neither.
    if (!platform::find_program("git") || !platform::find_program("sh")) {
      GTEST_SKIP() << "no git and POSIX shell on the search path";
    }
  }
  // The quotes let the folder's name contain spaces, though not a single quote, and the braces
  // make the redirection cover the whole command, not just its last part. A failed ASSERT returns
  // from this helper only; the calling test carries on.
  static void sh(const fs::path& dir, const std::string& command) {
    std::string line = "cd '" + dir.string() + "' && { " + command + "; } >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  // Sends one gitStatus message through the dispatcher with a shell, window and workers of its
  // own, so no reply of an earlier call can be mistaken for this one.
  testing::PageScript ask(const std::string& path) {
    testing::FakeShell shell;
    Sidecars sidecars;
    auto window = shell.add_window("main");
    Workers workers(shell);
    handle_page_message(shell, sidecars, workers, {window, "main"},
                        json{{"action", "gitStatus"}, {"reqId", "g"}, {"path", path}}.dump());
    // The reply may not have arrived when handle_page_message returns, so the shell's loop has to
    // run until it does.
    shell.run_until([&] { return !window->received().empty(); });
    return testing::read_script(window->received().at(0));
  }

  // Has to be declared before home_, which takes its value from this folder when the fixture is
  // built.
  testing::TempDir root_;
  testing::ScopedEnv home_{"HOME", root_.str()};
  testing::ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  testing::ScopedEnv system_{"GIT_CONFIG_NOSYSTEM", "1"};
  testing::ScopedEnv name_{"GIT_AUTHOR_NAME", "T"};
  testing::ScopedEnv mail_{"GIT_AUTHOR_EMAIL", "t@example.invalid"};
  testing::ScopedEnv cname_{"GIT_COMMITTER_NAME", "T"};
  testing::ScopedEnv cmail_{"GIT_COMMITTER_EMAIL", "t@example.invalid"};
};

TEST_F(GitStatusTest, ReportsBranchAheadRenamesAndUntrackedFiles) {
  fs::path remote = root_.path() / "remote.git";
  fs::path repo = root_.path() / "repo ação";
  sh(root_.path(), "git init -q --bare -b main remote.git");
  sh(root_.path(), "git clone -q remote.git 'repo ação'");
  // The clone is of an empty repository, so HEAD is pointed at main by hand before the first
  // commit; otherwise the branch name could depend on git's default.
  sh(repo,
     "git symbolic-ref HEAD refs/heads/main && echo a > a.txt && echo b > b.txt && git add . && "
     "git commit -q -m one && git push -q -u origin main");
  // This commit is not pushed, so the header ends in "[ahead 1]", which must not become part of
  // the branch.
  sh(repo, "echo c > c.txt && git add c.txt && git commit -q -m two");
  // Makes one change of each kind: a staged rename, an edit left unstaged and a new folder. Git
  // lists the rename under its new name, so moved.txt comes after b.txt, and gives the untracked
  // folder as "src/" without naming the file in it.
  sh(repo, "git mv a.txt moved.txt && echo more >> b.txt && mkdir -p src && echo n > src/new.txt");

  auto answer = ask(repo.string());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.data, json::parse(R"({"branch":"main","files":[
                {"path":"b.txt","status":"M"},
                {"path":"a.txt -> moved.txt","status":"R"},
                {"path":"src/","status":"??"}],"repo":true})"));
}

TEST_F(GitStatusTest, ARepositoryWithoutCommitsGivesTheFirstWordOfItsHeader) {
  fs::path repo = root_.path() / "fresh";
  fs::create_directories(repo);
  sh(repo, "git init -q -b main && echo x > x.txt");
  EXPECT_EQ(ask(repo.string()).data,
            json::parse(R"({"branch":"No","files":[{"path":"x.txt","status":"??"}],"repo":true})"));
}

// The plain folder counts as outside a repository only while no parent of the temporary folder is
// one, since git searches upwards.
TEST_F(GitStatusTest, AnythingButARepositoryGivesRepoFalse) {
  fs::create_directories(root_.path() / "plain");
  std::ofstream(root_.path() / "file.txt") << "x";
  for (const std::string& path :
       {std::string(), (root_.path() / "plain").string(), (root_.path() / "missing").string(),
        (root_.path() / "file.txt").string()}) {
    auto answer = ask(path);
    EXPECT_TRUE(answer.ok) << path;
    EXPECT_EQ(answer.data, (json{{"repo", false}})) << path;
  }
  fs::path repo = root_.path() / "repo";
  fs::create_directories(repo);
  sh(repo, "git init -q -b main");
  // With only an empty folder on the search path no git is found, which also answers repo false.
  // The replacement comes after the setup because sh needs the real git.
  testing::ScopedEnv no_git("PATH", (root_.path() / "plain").string());
  EXPECT_EQ(ask(repo.string()).data, (json{{"repo", false}}));
}

// Git that cannot be started (no descriptor or process left, a broken install) says nothing
// about the folder: the answer is a failure, never "not a repository".
TEST_F(GitStatusTest, AGitThatCannotStartIsAFailureNotAFolderOutsideARepository) {
  fs::path repo = root_.path() / "repo";
  fs::create_directories(repo);
  sh(repo, "git init -q -b main");
  fs::path broken = root_.path() / "broken";
  fs::create_directories(broken);
  // The file exists and can be executed, so the search finds it, but starting it fails with ENOENT
  // because its interpreter is missing. That separates this case from a git that is not on the
  // path at all.
  std::ofstream(broken / "git") << "#!/nonexistent/interpreter\n";
  fs::permissions(broken / "git", fs::perms::owner_all);
  testing::ScopedEnv broken_git("PATH", broken.string());
  auto answer = ask(repo.string());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.data,
      (json{{"error", std::string(kGitNotStarted) + std::system_category().message(ENOENT)}}));
}

// A configuration read cut short (an include on a dead network mount, a stopped query) may not
// have named a filter driver yet: the status must not run then, however much time is left.
TEST_F(GitStatusTest, AConfigurationReadCutShortLetsNoStatusRun) {
  fs::path repo = root_.path() / "repo";
  fs::create_directories(repo);
  sh(repo, "git init -q -b main");
  fs::path slow = root_.path() / "slow" / "git";
  fs::create_directories(slow.parent_path());
  // The exec turns the shell into the sleep, so ending the started process leaves no child behind.
  // The stream is a temporary that closes at the end of the statement, so the script is complete
  // before anything runs it.
  std::ofstream(slow) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(slow, fs::perms::owner_all);
  platform::StopSource stopped;
  // The stop is requested before the read begins, so the second case has to end through it and not
  // through its ten seconds.
  stopped.request_stop();
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    const platform::StopSource* stop;
  };
  for (const auto& c : {Case{"timed out", std::chrono::milliseconds(200), nullptr},
                        Case{"stopped", std::chrono::seconds(10), &stopped}}) {
    std::string error;
    // No value together with an empty error means the read was cut short; the error text is for a
    // git that could not be started.
    EXPECT_FALSE(read_repo_config(slow, repo.string(), c.limit, c.stop, error).has_value())
        << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
  testing::ScopedEnv slow_git("PATH", slow.parent_path().string());
  EXPECT_EQ(git_status(repo.string(), std::chrono::milliseconds(200)), (json{{"repo", false}}));
}

// One hostile repository per way in which git status could start a program that the folder
// names (filters in every place config can come from, the file system monitor, hooks,
// submodules, a partial clone's fetch); each would leave a marker.
TEST_F(GitStatusTest, TheRepositorysConfigurationRunsNoCommand) {
  // The script gets the temporary folder as its argument and prints the name of each repository it
  // made, one on each line. The repositories are then found under "repos" and any traces of
  // started programs under "markers".
  std::string line = std::string("'") + HOSTILE_REPOS_SCRIPT + "' '" + root_.str() + "' > '" +
                     (root_.path() / "names").string() + "'";
  ASSERT_EQ(std::system(line.c_str()), 0);
  std::ifstream names(root_.path() / "names");
  std::vector<std::string> repos;
  for (std::string name; std::getline(names, name);) repos.push_back(name);
  // Without a minimum count, a script that printed nothing would leave the loop below empty and
  // the test would pass without asking anything.
  ASSERT_GE(repos.size(), 12u);
  json expected = json::parse(
      R"({"branch":"main","files":[{"path":"b.txt","status":"M"},{"path":"new.txt","status":"??"}],"repo":true})");
  for (const auto& name : repos) {
    auto answer = ask((root_.path() / "repos" / name).string()).data;
    if (name == "promisor") {
      // Without its missing blobs a partial clone's staged rename shows as delete and add.
      EXPECT_EQ(answer["files"], json::parse(R"([{"path":"b.txt","status":"M"},
          {"path":"old.txt","status":"D"},{"path":"renamed.txt","status":"A"},
          {"path":"new.txt","status":"??"}])"));
    } else {
      EXPECT_EQ(answer, expected) << name;
    }
  }
  std::vector<std::string> markers;
  // The iterator throws if "markers" does not exist, so a script that never made the folder fails
  // the test and does not look like a clean run. Collecting the names makes a failure show which
  // programs ran.
  for (const auto& entry : fs::directory_iterator(root_.path() / "markers")) {
    markers.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(markers, std::vector<std::string>{});
}

// The application's own environment may carry git settings (an IDE's terminal, a hook that
// started it); none of them reach the query.
TEST_F(GitStatusTest, GitSettingsOfTheApplicationsEnvironmentDoNotReachTheQuery) {
  fs::path repo = root_.path() / "repo";
  fs::path marker = root_.path() / "ran";
  fs::create_directories(repo);
  // Has to run before the variables below are set, because git in the setup would obey them too.
  sh(repo, "git init -q -b main && echo a > a.txt && git add . && git commit -qm one");
  std::string hook = "sh -c 'touch " + marker.string() + "'";
  testing::ScopedEnv count("GIT_CONFIG_COUNT", "1");
  testing::ScopedEnv key("GIT_CONFIG_KEY_0", "core.fsmonitor");
  testing::ScopedEnv value("GIT_CONFIG_VALUE_0", hook);
  testing::ScopedEnv parameters("GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='" + hook + "'");
  // This folder is never created, so a GIT_DIR that got through would make git fail and the answer
  // could not name main. The marker file covers the settings for core.fsmonitor in the same way.
  testing::ScopedEnv dir("GIT_DIR", (root_.path() / "elsewhere").string());
  EXPECT_EQ(ask(repo.string()).data, json::parse(R"({"branch":"main","files":[],"repo":true})"));
  EXPECT_FALSE(fs::exists(marker));
}

// Builds small folders by name and reduces a listing to strings such as "d:docs" or "f:alpha", so
// that one comparison covers kind, name and order.
class ListTreeTest : public ::testing::Test {
 protected:
  // The preferred separator is a wchar_t on Windows, hence the cast before it is added to a narrow
  // string.
  static constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
  void file(const std::string& name) { std::ofstream(root_.path() / name) << "x"; }
  void dir(const std::string& name) { fs::create_directories(root_.path() / name); }
  std::vector<std::string> names(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& e : list_tree(path).entries) out.push_back((e.is_dir ? "d:" : "f:") + e.name);
    return out;
  }
  testing::TempDir root_;
};

// Entries are skipped by their whole name, whatever their kind: the plain file dist is left out,
// while node_modules2 stays. A leading dot alone hides nothing, so .env is listed.
TEST_F(ListTreeTest, ListsDirectoriesFirstWithoutBuildAndVersionControlFolders) {
  file("Zeta");
  file("alpha");
  dir("docs");
  dir("node_modules");
  for (const char* skipped : {".git", ".svn", "build", "vendor", "target"}) dir(skipped);
  file("dist");
  dir("Build");
  file(".env");
  file("node_modules2");
#ifdef _WIN32
  // The file system ignores letter case: "Build" is the skipped folder "build".
  const std::vector<std::string> listed = {"d:docs", "f:.env", "f:alpha", "f:node_modules2",
                                           "f:Zeta"};
#else
  // Here Build and build are two folders, and only the lower-case name is skipped. Folders come
  // first, and within each group letter case does not count, so Zeta follows node_modules2.
  const std::vector<std::string> listed = {"d:Build", "d:docs",          "f:.env",
                                           "f:alpha", "f:node_modules2", "f:Zeta"};
#endif
  EXPECT_EQ(names(root_.str()), listed);
}

TEST_F(ListTreeTest, AnswersWithNamesAndJoinedPaths) {
  dir("sub");
  file("a b.txt");
  testing::FakeShell shell;
  Sidecars sidecars;
  auto window = shell.add_window("main");
  Workers workers(shell);
  for (const std::string& path : {root_.str(), root_.str() + "/"}) {
    // Without this the second round would find the first reply still there, stop waiting at once
    // and compare the wrong paths.
    window->clear_received();
    handle_page_message(shell, sidecars, workers, {window, "main"},
                        json{{"action", "listTree"}, {"reqId", "t"}, {"path", path}}.dump());
    shell.run_until([&] { return !window->received().empty(); });
    // A folder given without a separator at its end is joined with the system's own.
    std::string base = path.back() == '/' ? path : path + kSeparator;
    EXPECT_EQ(
        window->received().at(0),
        reply_script(
            "t", true,
            {{"entries", json::array({
                             {{"isDir", true}, {"name", "sub"}, {"path", base + "sub"}},
                             {{"isDir", false}, {"name", "a b.txt"}, {"path", base + "a b.txt"}},
                         })}}));
  }
  // Looks at the raw text, because comparing parsed objects would not notice a change in the order
  // of the keys.
  EXPECT_NE(window->received().at(0).find(R"({"entries":[{"isDir":true,"name":"sub","path":)"),
            std::string::npos);
}

// The items of the pieces and of the reply's own array, put back in one text as the page puts
// them back in one array.
std::string joined(const Answer& answer) {
  if (answer.pieces.empty()) return answer.text;
  std::string items;
  for (const auto& piece : answer.pieces) {
    // Strips the brackets of each piece and joins the rest with commas: "[a,b]" and "[c]" become
    // "a,b,c".
    items += (items.empty() ? "" : ",") + piece.substr(1, piece.size() - 2);
  }
  const std::string empty = "\"" + answer.member + "\":[]";
  std::string text = answer.text;
  // Relies on the reply holding the member as an empty array. If that text is absent, find returns
  // npos and replace throws, which fails the test.
  text.replace(text.find(empty), empty.size(), "\"" + answer.member + "\":[" + items + "]");
  return text;
}

TEST(TreeAnswer, ALongListingGoesInPiecesThatPutBackGiveTheSameText) {
  TreeListing listing{"/p\"q/", {}};
  for (int i = 0; i < 300; ++i) {
    // The quote in the folder, and the quote and backslash that end every fifth name, grow when
    // escaped, and ç takes two bytes. A cut made inside an entry would therefore show up as a
    // piece that does not parse.
    listing.entries.push_back({i % 7 == 0, "n\u00e7" + std::to_string(i) + (i % 5 ? "" : "\"\\")});
  }
  // The largest possible bound keeps everything in one text, which serves as the reference for the
  // pieced answers.
  const Answer whole = tree_answer(listing, std::size_t(-1));
  ASSERT_TRUE(whole.pieces.empty());
  ASSERT_EQ(json::parse(whole.text)["entries"].size(), 300u);
  EXPECT_EQ(whole.text, tree_answer(listing).text);
  // A bound of 1 is smaller than any entry, so an entry has to go whole even when it exceeds the
  // bound. At over 40 bytes each, the 300 entries pass 12000 bytes, so even 4096 needs several
  // pieces.
  for (std::size_t bound : {std::size_t(1), std::size_t(100), std::size_t(4096)}) {
    const Answer pieced = tree_answer(listing, bound);
    EXPECT_EQ(pieced.member, "entries");
    EXPECT_EQ(pieced.text, R"({"entries":[]})");
    EXPECT_GT(pieced.pieces.size(), 1u) << bound;
    EXPECT_EQ(joined(pieced), whole.text) << bound;
    for (const auto& piece : pieced.pieces) EXPECT_TRUE(json::parse(piece).is_array());
  }
  // A listing that fits one piece goes as one reply, as it always has.
  TreeListing small{"/p/", {{false, "a"}}};
  EXPECT_TRUE(tree_answer(small).pieces.empty());
  EXPECT_EQ(tree_answer(small).text, R"({"entries":[{"isDir":false,"name":"a","path":"/p/a"}]})");
  EXPECT_EQ(tree_answer(TreeListing{}).text, R"({"entries":[]})");
}

TEST_F(ListTreeTest, ALargeFolderReachesThePageAsPiecesBeforeItsReply) {
  for (int i = 0; i < 3000; ++i) file("arquivo-" + std::to_string(i));
  testing::FakeShell shell;
  Sidecars sidecars;
  auto window = shell.add_window("main");
  Workers workers(shell);
  handle_page_message(shell, sidecars, workers, {window, "main", "doc-1"},
                      json{{"action", "listTree"}, {"reqId", "t"}, {"path", root_.str()}}.dump());
  // Waiting for the first script is not enough here: pieces tagged "a" come before the reply, so
  // the loop runs until the last script is tagged "r".
  shell.run_until([&] {
    auto s = window->received();
    return !s.empty() && json::parse(s.back())[0] == "r";
  });
  // As the page's script puts them together: every piece for this document and request first.
  json items = json::array();
  auto scripts = window->received();
  ASSERT_GT(scripts.size(), 2u);
  for (std::size_t i = 0; i + 1 < scripts.size(); ++i) {
    // The extra 1024 bytes leave room for what surrounds the items of a piece: the tag, the
    // document and the request id.
    EXPECT_LE(scripts[i].size(), shell::kReplyPieceBytes + 1024);
    auto piece = json::parse(scripts[i]);
    ASSERT_EQ(piece.size(), 4u);
    EXPECT_EQ(piece[0], "a");
    EXPECT_EQ(piece[1], "doc-1");
    EXPECT_EQ(piece[2], "t");
    for (auto& item : piece[3]) items.push_back(item);
  }
  auto reply = json::parse(scripts.back());
  // A plain reply has five items; the sixth names the member whose empty array the page fills with
  // the collected pieces.
  ASSERT_EQ(reply.size(), 6u);
  EXPECT_EQ(reply[1], "doc-1");
  EXPECT_EQ(reply[4], json::parse(R"({"entries":[]})"));
  EXPECT_EQ(reply[5], "entries");
  // Lists the folder a second time for comparison. That works because nothing changes in it
  // meanwhile and the names are distinct, so sorting gives the same order again.
  EXPECT_EQ(json({{"entries", items}}),
            json::parse(tree_answer(list_tree(root_.str()), std::size_t(-1)).text));
  // The comparison above would also hold if both listings were short, so the count is checked
  // against the files made.
  EXPECT_EQ(items.size(), 3000u);
}

TEST_F(ListTreeTest, DoesNotFollowLinksAndReplacesInvalidNames) {
  dir("real");
  std::error_code ec;
  fs::create_directory_symlink(root_.path() / "real", root_.path() / "link", ec);
  // Wine, and Windows without the right to make links, cannot create one.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
#ifdef _WIN32
  // Names are UTF-16 and always convert: no name is invalid.
  EXPECT_EQ(names(root_.str()), (std::vector<std::string>{"d:real", "f:link"}));
#else
  file("bad\xff");
  // The link points to a folder but is listed as a file, so it sorts after the real folder among
  // the files.
  EXPECT_EQ(names(root_.str()), (std::vector<std::string>{"d:real", "f:bad\uFFFD", "f:link"}));
  auto listing = list_tree(root_.str());
  // The folder already ends in its separator, so adding the name gives the path. That path carries
  // the replacement character too, not the byte the file is really named with.
  EXPECT_EQ(listing.folder + listing.entries[1].name, root_.str() + "/bad\uFFFD");
#endif
}

TEST_F(ListTreeTest, AnythingButADirectoryGivesNoEntries) {
  file("f");
  // An empty path gives no entries either; it does not stand for the current directory.
  for (const std::string& path : {std::string(), root_.str() + "/f", root_.str() + "/missing"}) {
    EXPECT_TRUE(list_tree(path).entries.empty()) << path;
  }
}

// A path cut at a NUL would name another folder ("sub\0junk" is not "sub"): refused whole.
TEST_F(ListTreeTest, APathWithANulNamesNoFolder) {
  dir("sub");
  file("sub/x");
  // The NUL is added as a counted string, because a literal with "\0" inside would end there and
  // lose "junk".
  std::string with_nul = root_.str() + "/sub" + std::string(1, '\0') + "junk";
  // Shows that sub has an entry, so the empty result below can only come from the refusal of the
  // path.
  EXPECT_EQ(names(root_.str() + "/sub"), std::vector<std::string>{"f:x"});
  EXPECT_EQ(names(with_nul), std::vector<std::string>{});
  EXPECT_EQ(git_status(with_nul), (json{{"repo", false}}));
}

TEST(SortTreeEntries, ComparesFullLowerCaseByteWiseAndKeepsTiesInOrder) {
  auto sorted = [](std::vector<std::pair<bool, std::string>> in) {
    std::vector<TreeEntry> entries;
    for (auto& [is_dir, name] : in) entries.push_back({is_dir, name});
    sort_tree_entries(entries);
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
  };
  // Bytes decide, not the alphabet: Á and é become two-byte characters starting with 0xC3, which
  // is above "z" at 0x7A, so Ábaco and éclair come after zoo. Folders stay ahead of all files.
  EXPECT_EQ(sorted({{false, "éclair"},
                    {false, "Eve"},
                    {false, "zoo"},
                    {false, "Ábaco"},
                    {true, "Zdir"},
                    {true, "adir"}}),
            (std::vector<std::string>{"adir", "Zdir", "Eve", "zoo", "Ábaco", "éclair"}));
  // "a" and "A" have the same key and keep their input order, as do "b" and "B". "ab" follows
  // both, since a key that is a prefix of another sorts first.
  EXPECT_EQ(sorted({{false, "b"}, {false, "B"}, {false, "a"}, {false, "ab"}, {false, "A"}}),
            (std::vector<std::string>{"a", "A", "ab", "b", "B"}));
  // U+0130 lower-cases to "i" and a combining dot: longer than "i", so it comes after it.
  EXPECT_EQ(sorted({{false, "\u0130"}, {false, "i"}}), (std::vector<std::string>{"i", "\u0130"}));
  // U+1E9E lower-cases to U+00DF: equal keys keep their order.
  EXPECT_EQ(sorted({{false, "\u1E9E"}, {false, "\u00DF"}}),
            (std::vector<std::string>{"\u1E9E", "\u00DF"}));
}

}  // namespace
}  // namespace zanfo::code_bridge
