/*
 * Covers the platform layer: the environment given to a child, starting and stopping processes,
 * pipes, the program search, and file writes that keep the old content on failure. The process
 * tests run real shell scripts on POSIX systems only. run_to_completion handles the whole run,
 * while spawn returns a Child whose pipe and exit status the test manages itself. File tests work
 * in a temporary folder, with an error injected at one step or on a small disk mounted for the
 * purpose. Tests that change signal handling or the umask put the old value back.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_impl.hpp"
#include "test_support.hpp"

namespace zanfo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child's environment on every system: the application's entries less the left-out prefix and
// the names set again, each compared as the system compares names, then the added ones in order.
TEST(ChildEnvironment, LeavesOutThePrefixAndWhatIsSetAgain) {
  const std::vector<std::string_view> own = {"PATH=/bin", "GIT_DIR=/x", "git_dir=/y", "HOME=/root",
                                             "Home=/old", "=C:=C:\\d",  "GITX=1"};
  const std::vector<std::pair<std::string, std::string>> extra = {{"HOME", "/nowhere"},
                                                                  {"NEW", "a=b"}};
  auto exact = [](std::string_view a, std::string_view b) { return a == b; };
  auto any_case = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // The cast keeps toupper defined for bytes above 127, which are negative where char
             // is signed.
             return std::toupper(static_cast<unsigned char>(x)) ==
                    std::toupper(static_cast<unsigned char>(y));
           });
  };
  using Entries = std::vector<std::string>;
  EXPECT_EQ(child_environment<char>(own, extra, "GIT_", exact),
            (Entries{"PATH=/bin", "git_dir=/y", "Home=/old", "=C:=C:\\d", "GITX=1", "HOME=/nowhere",
                     "NEW=a=b"}));
  EXPECT_EQ(child_environment<char>(own, extra, "GIT_", any_case),
            (Entries{"PATH=/bin", "=C:=C:\\d", "GITX=1", "HOME=/nowhere", "NEW=a=b"}));
  // Every name begins with the empty text, so an empty prefix has to mean that nothing is left
  // out.
  EXPECT_EQ(child_environment<char>(own, {}, "", exact), Entries(own.begin(), own.end()));
}

// Processes, signals and the search path as POSIX has them; the Windows twins are in
// platform_win32_test.cpp.
#ifndef _WIN32

SpawnOptions shell_command(const std::string& script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.stdin_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  return options;
}

// A non-zero exit still counts as finished; only exit_status tells the difference. Death by a
// signal is reported as 128 plus its number, so SIGTERM, 15, gives 143. Text on the error output
// does not reach output.
TEST(RunToCompletion, CollectsOutputAndExitStatus) {
  struct Case {
    std::string script;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"printf 'a\\nb'", 0, "a\nb"},
      {"echo out; echo err >&2; exit 3", 3, "out\n"},
      {"cat", 0, ""},  // input is closed, so cat ends at once
      {"kill -TERM $$", 128 + SIGTERM, ""},
  };
  for (const auto& c : cases) {
    auto run = run_to_completion(shell_command(c.script), 10s);
    EXPECT_EQ(run.status, RunStatus::finished) << c.script;
    EXPECT_EQ(run.exit_status, c.status) << c.script;
    EXPECT_EQ(run.output, c.output) << c.script;
  }
}

TEST(RunToCompletion, PassesArgumentsAndEnvironmentWithoutAShell) {
  SpawnOptions options;
  options.program = "/usr/bin/env";
  options.stdin_mode = Stdio::null;
  // The first value holds characters a shell would act on, so it arrives unchanged only if no
  // shell is involved. HOME is normally inherited and must be replaced.
  options.extra_env = {{"ZANFO_PROBE", "a b;$(x)"}, {"HOME", "/nowhere"}};
  auto run = run_to_completion(options, 10s);
  // The newlines on both sides make this a match of one whole line. The one in front is there
  // because added entries follow the inherited ones.
  EXPECT_NE(run.output.find("\nZANFO_PROBE=a b;$(x)\n"), std::string::npos);
  EXPECT_NE(run.output.find("\nHOME=/nowhere\n"), std::string::npos);
  EXPECT_EQ(run.output.find("HOME=/root\n"), std::string::npos);

  // After sh -c and its script the next argument becomes $0, so "name" is not printed. printf
  // repeats its format for each of the others, and the empty last argument accounts for the second
  // bar at the end.
  auto args = shell_command("printf '%s|' \"$@\"");
  args.args.insert(args.args.end(), {"name", "one two", "'q'", "$HOME", ""});
  EXPECT_EQ(run_to_completion(args, 10s).output, "one two|'q'|$HOME||");
}

TEST(RunToCompletion, KillsAProgramAndItsChildrenPastTheTimeLimit) {
  testing::TempDir dir;
  fs::path pid_file = dir.path() / "pid";
  // The grandchild keeps the output pipe open: only killing the whole group ends the run.
  auto run = run_to_completion(
      shell_command("sleep 60 & echo $! > '" + pid_file.string() + "'; wait"), 300ms);
  EXPECT_EQ(run.status, RunStatus::timed_out);
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  in >> sleeper;
  ASSERT_GT(sleeper, 0);
  // Killed, and reaped by init or by a subreaper: gone or a zombie in either case.
  for (int i = 0; i < 500 && ::kill(sleeper, 0) == 0; ++i) {
    // The first three words of this file are the process id, the command in brackets and the state
    // letter. Reading by words works because the command's name holds no space.
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state == "Z" || !stat) break;
    std::this_thread::sleep_for(10ms);
  }
  // Read once more, because the loop also ends when its tries run out. A file that cannot be read
  // means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
  std::string pid, comm, state;
  stat >> pid >> comm >> state;
  EXPECT_TRUE(!stat || state == "Z") << state;
}

// A failed start is an error of spawn itself, not an exit status of the child. A missing program
// and a missing working folder give the same text, while a folder in place of a program is refused
// as a matter of permission. The expected words come from the system, so they fit whatever it
// says.
TEST(Spawn, ReportsTheSystemsTextWhenTheProgramCannotStart) {
  testing::TempDir dir;
  SpawnOptions missing;
  missing.program = dir.path() / "nothing";
  auto r = spawn(missing);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, std::system_category().message(ENOENT));

  SpawnOptions bad_dir = shell_command("true");
  bad_dir.working_dir = dir.path() / "missing";
  r = spawn(bad_dir);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, std::system_category().message(ENOENT));

  SpawnOptions not_a_program;
  not_a_program.program = dir.path();
  r = spawn(not_a_program);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, std::system_category().message(EACCES));
}

// A child's life is tied to the thread that called spawn, not just to the process. Code that
// starts a child must therefore do so from a thread that outlives it.
TEST(Spawn, ChildrenDieWithTheThreadThatStartedThem) {
  Child child;
  // The thread ends straight after spawn. exec turns the shell into sleep, so the process killed
  // is the direct child and its status is the one waited for.
  std::thread([&] { child = std::move(*spawn(shell_command("exec sleep 60")).value); }).join();
  // The starting thread has ended, as the application's would when it crashes.
  auto status = child.wait(Clock::now() + 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 128 + SIGKILL);
}

TEST(Spawn, ChildrenGetTheDefaultSignalDispositions) {
  // An ignored signal stays ignored across exec, so spawn has to reset it in the child. The
  // parent's own setting is saved and restored, as it belongs to the whole process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGPIPE, &ignore, &old);
  auto run = run_to_completion(shell_command("grep SigIgn /proc/self/status"), 10s);
  ::sigaction(SIGPIPE, &old, nullptr);
  // No signal is ignored, SIGPIPE (bit 13) included.
  EXPECT_EQ(run.output, "SigIgn:\t0000000000000000\n");
}

TEST(PipeWriter, AReaderThatWentAwayIsAFailureNotASignal) {
  auto options = shell_command("exit 0");
  options.stdin_mode = Stdio::pipe;
  auto started = spawn(options);
  ASSERT_TRUE(started);
  Child& child = *started.value;
  auto input = child.take_stdin();
  // Waits until the reader is gone. Otherwise these few bytes could fit into the pipe and the
  // write would succeed.
  child.wait();
  EXPECT_EQ(input->write_all("hello\n"), IoStatus::failed);
  // A signal that was only blocked during the write would still be pending and could strike later,
  // so none may be left.
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Here the child lives but does not read. 4 << 20 is 4 MiB, more than the pipe takes in, so the
// writer blocks until the other thread asks it to stop.
TEST(PipeWriter, AStopWakesAWriterOfAFullPipe) {
  auto options = shell_command("sleep 60");
  options.stdin_mode = Stdio::pipe;
  auto started = spawn(options);
  ASSERT_TRUE(started);
  auto input = started.value->take_stdin();
  StopSource stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_EQ(input->write_all(std::string(4 << 20, 'x'), &stop), IoStatus::stopped);
  stopper.join();
}

// Folder a holds a folder named tool, b a file that is not executable and c an executable one, so
// the search must pass over the first two. The empty entry and the dot between them are not
// absolute and are skipped. A name with a slash is refused even though that path leads to the file
// in c.
TEST(FindProgram, SearchesAbsoluteFoldersForExecutableFiles) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "a" / "tool");
  fs::create_directories(dir.path() / "b");
  fs::create_directories(dir.path() / "c");
  std::ofstream(dir.path() / "b" / "tool") << "";
  std::ofstream(dir.path() / "c" / "tool") << "";
  fs::permissions(dir.path() / "c" / "tool", fs::perms::owner_all);
  std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string(),
              c = (dir.path() / "c").string();
  EXPECT_EQ(find_program_in("tool", a + ":" + b + "::.:" + c), dir.path() / "c" / "tool");
  EXPECT_EQ(find_program_in("tool", a + ":" + b), std::nullopt);
  EXPECT_EQ(find_program_in("../c/tool", c), std::nullopt);
  EXPECT_EQ(find_program_in("tool", ""), std::nullopt);
}

#endif

// The new text is shorter than the old, so writing in place without truncating would leave a tail.
// The counts of one show that no temporary file remains and that the failed call did not create
// the missing folder.
TEST(WriteFileAtomically, ReplacesTheWholeFile) {
  testing::TempDir dir;
  fs::path file = dir.path() / "state.json";
  std::ofstream(file) << "a much longer old content";
  ASSERT_TRUE(write_file_atomically(file, "new"));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "x", "new"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Binary mode keeps the bytes as they are on every system. A file that cannot be opened reads as
// empty text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every step of a replacing write that fails, whatever the cause, answers failure with the
// cause, keeps the old content and leaves no temporary file. Only a failed flush of the folder
// comes after the rename: the new content is in place then, but not known to be on the disk.
TEST(WriteFileAtomically, AFailedStepKeepsTheOldFileAndLeavesNothingBehind) {
  // Pairs the errno value injected with the portable code the caller must get back and the words
  // shown to the user.
  struct Cause {
    int error;
    std::error_code code;
    const char* words;
  };
  std::vector<Cause> causes = {
      {ENOSPC, make_error_code(std::errc::no_space_on_device), "o disco está cheio"},
      {EROFS, make_error_code(std::errc::read_only_file_system),
       "a pasta está num disco só de leitura"},
      {EACCES, make_error_code(std::errc::permission_denied), "sem permissão para gravar na pasta"},
  };
#ifndef _WIN32
  // A quota has no portable name; POSIX systems say it as it is.
  causes.push_back({EDQUOT, std::error_code(EDQUOT, std::generic_category()),
                    "a cota de disco do usuário acabou"});
#endif
  std::vector<FileStep> steps = {FileStep::create, FileStep::write, FileStep::sync, FileStep::close,
                                 FileStep::rename};
#ifndef _WIN32
  steps.push_back(FileStep::sync_folder);
#endif
  for (FileStep step : steps) {
    for (const auto& cause : causes) {
      SCOPED_TRACE(::testing::Message() << "step " << int(step) << ", " << cause.words);
      // A new folder for each combination, so that a leftover file is blamed on the step that made
      // it.
      testing::TempDir dir;
      fs::path file = dir.path() / "state.json";
      std::ofstream(file) << "old";
      FileError error;
      {
        // Lives only in this block, so the checks after it run with the fault lifted.
        testing::ScopedFileFault fault(step, cause.error);
        EXPECT_FALSE(write_file_atomically(file, "new", &error));
      }
      EXPECT_EQ(error.code, cause.code);
      EXPECT_EQ(failure_text(error), cause.words);
      // A caller cannot take false to mean that the old content is still there: for the folder
      // flush the file already holds the new one.
      EXPECT_EQ(read_all(file), step == FileStep::sync_folder ? "new" : "old");
      EXPECT_EQ(testing::listing(dir.path()), std::vector<std::string>{"state.json"});
    }
  }
}

TEST(KeepAside, AFileThatCannotBeMovedStaysAndTheCauseIsSaid) {
  testing::TempDir dir;
  fs::path file = dir.path() / "state.json";
  std::ofstream(file) << "damaged";
  FileError error;
  {
    testing::ScopedFileFault fault(FileStep::keep_aside, ENOSPC);
    EXPECT_FALSE(keep_aside(file, &error));
  }
  EXPECT_EQ(failure_text(error), "o disco está cheio");
  EXPECT_EQ(read_all(file), "damaged");
  EXPECT_EQ(testing::listing(dir.path()), std::vector<std::string>{"state.json"});
  // The same call succeeds once the fault is gone, so a failed move does not stop a later try.
  EXPECT_TRUE(keep_aside(file, &error));
  EXPECT_EQ(testing::listing(dir.path()), std::vector<std::string>{"state.json.bad"});
}

#ifndef _WIN32
// The same on a real disk that is full or read-only: the system's own answers.
TEST(WriteFileAtomically, AFullOrReadOnlyDiskKeepsTheOldFile) {
  struct Case {
    const char* what;
    std::string content;
    std::errc code;
  };
  // The first row needs 64 KiB of space and the second only three bytes; both must find the disk
  // full.
  const Case cases[] = {
      {"full", std::string(64 * 1024, 'n'), std::errc::no_space_on_device},
      {"full, a small write", "new", std::errc::no_space_on_device},
      {"read-only", "new", std::errc::read_only_file_system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Mounted anew for each case, since a case leaves its disk full or read-only. Where mounting
    // is not allowed, the test is skipped and does not fail.
    testing::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
    fs::path file = disk.path() / "state.json";
    std::ofstream(file) << "old";
    std::vector<std::string> names = {"state.json"};
    if (c.code == std::errc::read_only_file_system) {
      ASSERT_TRUE(disk.make_read_only());
    } else {
      disk.fill("filler");
      // The names are compared in order, and filler sorts before state.json.
      names.insert(names.begin(), "filler");
    }
    FileError error;
    EXPECT_FALSE(write_file_atomically(file, c.content, &error));
    EXPECT_EQ(error.code, c.code) << error.detail;
    EXPECT_EQ(read_all(file), "old");
    EXPECT_EQ(testing::listing(disk.path()), names);
  }
}

// The profile's folders: made for the user alone (parents too), and narrowed when they exist
// and are the user's own; someone else's folder is left as it is.
TEST(MakePrivateDirectory, MakesAndNarrowsTheUsersOwnFolders) {
  testing::TempDir dir;
  // With this mask an ordinary mkdir asking for 0777 gives 0755, so 0700 below can only come from
  // the function itself.
  mode_t old_mask = ::umask(022);
  auto mode = [](const fs::path& p) {
    struct stat info {};
    ::stat(p.c_str(), &info);
    // Drops the file type and keeps the permission bits, with the set-id and sticky bits among
    // them.
    return info.st_mode & 07777;
  };
  fs::path made = dir.path() / "share" / "cloud.marvet.zanfo" / "webview";
  EXPECT_TRUE(make_private_directory(made));
  EXPECT_EQ(mode(made), 0700u);
  EXPECT_EQ(mode(made.parent_path()), 0700u);
  EXPECT_EQ(mode(made.parent_path().parent_path()), 0700u);

  fs::path existing = dir.path() / "cache";
  ::mkdir(existing.c_str(), 0755);
  EXPECT_TRUE(make_private_directory(existing));
  EXPECT_EQ(mode(existing), 0700u);

  fs::path file = dir.path() / "a-file";
  std::ofstream(file) << "x";
  // An existing path that is not a folder is a failure, not something to replace.
  EXPECT_FALSE(make_private_directory(file));

  // Giving a folder to another user takes root, so this part runs only then. The call answers true
  // yet leaves the mode at 0755, so true does not promise that the folder is private.
  if (::geteuid() == 0) {
    fs::path foreign = dir.path() / "shared";
    ::mkdir(foreign.c_str(), 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(make_private_directory(foreign));
    EXPECT_EQ(mode(foreign), 0755u);
  }
  ::umask(old_mask);
}
#endif

}  // namespace
}  // namespace zanfo::platform
