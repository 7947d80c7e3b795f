/*
 * Exercises the process, pipe, search path and file helpers against the real system. The POSIX
 * tests start small shell commands and judge them by their output, exit status, timing or entries
 * under /proc, while the file tests work in temporary folders. Several tests depend on a fixed
 * order, such as waiting for a child to end before writing to it.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace zanfo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processes, signals and the search path as POSIX has them; the Windows twins are in
// platform_win32_test.cpp.
#ifndef _WIN32

SpawnOptions shell_command(const std::string& script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  // With standard error sent to null, only standard output can reach the collected text, which is
  // why "echo err >&2" leaves no trace in the expected output.
  options.stdin_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  return options;
}

TEST(RunToCompletion, CollectsOutputAndExitStatus) {
  struct Case {
    std::string script;
    int status;
    std::string output;
  };
  // A program ended by a signal reports 128 plus the signal number, so SIGTERM (15) gives 143, as
  // a shell would show it.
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
  options.extra_env = {{"ZANFO_PROBE", "a b;$(x)"}, {"HOME", "/nowhere"}};
  auto run = run_to_completion(options, 10s);
  // The line feeds around the text demand a whole line of env's output, so the value must arrive
  // with its space, semicolon and $(x) unexpanded.
  EXPECT_NE(run.output.find("\nZANFO_PROBE=a b;$(x)\n"), std::string::npos);
  EXPECT_NE(run.output.find("\nHOME=/nowhere\n"), std::string::npos);
  // An added variable replaces the inherited one: a second HOME line would show up here when the
  // tests themselves run with HOME=/root.
  EXPECT_EQ(run.output.find("HOME=/root\n"), std::string::npos);

  auto args = shell_command("printf '%s|' \"$@\"");
  // After "-c script" the shell takes the next argument as $0, so "name" is not part of "$@". The
  // other four each print with a bar behind them, and the empty last one yields the closing "||".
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
  // Must hold before the loop below: kill() with pid 0 addresses the caller's own process group,
  // so the probe would say nothing about the sleeper.
  ASSERT_GT(sleeper, 0);
  // Killed, and reaped by init or by a subreaper: gone or a zombie in either case.
  for (int i = 0; i < 500 && ::kill(sleeper, 0) == 0; ++i) {
    // The fields are the pid, the name in parentheses and the state. Splitting at spaces works
    // because the name "sleep" has none. The loop allows about 5 s (500 times 10 ms) for the kill
    // to take effect.
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state == "Z" || !stat) break;
    std::this_thread::sleep_for(10ms);
  }
  // Read afresh, since the loop also ends when kill() no longer finds the process. In that case
  // the file cannot be opened and !stat holds.
  std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
  std::string pid, comm, state;
  stat >> pid >> comm >> state;
  EXPECT_TRUE(!stat || state == "Z") << state;
}

TEST(Spawn, ReportsTheSystemsTextWhenTheProgramCannotStart) {
  testing::TempDir dir;
  SpawnOptions missing;
  missing.program = dir.path() / "nothing";
  auto r = spawn(missing);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, std::system_category().message(ENOENT));

  SpawnOptions bad_dir = shell_command("true");
  // The program itself exists here, so ENOENT can only come from the working directory.
  bad_dir.working_dir = dir.path() / "missing";
  r = spawn(bad_dir);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, std::system_category().message(ENOENT));

  SpawnOptions not_a_program;
  // A folder exists but cannot be executed, which the system reports as EACCES and not ENOENT.
  not_a_program.program = dir.path();
  r = spawn(not_a_program);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, std::system_category().message(EACCES));
}

TEST(Spawn, ChildrenDieWithTheThreadThatStartedThem) {
  Child child;
  // "exec" makes sleep the direct child instead of a grandchild behind the shell, and join() makes
  // sure the starting thread is gone before the wait begins.
  std::thread([&] { child = std::move(*spawn(shell_command("exec sleep 60")).value); }).join();
  // The starting thread has ended, as the application's would when it crashes.
  auto status = child.wait(Clock::now() + 10s);
  ASSERT_TRUE(status);
  // The sleep of 60 s outlasts the wait of 10 s, so 137 (128 + 9) shows that it was killed and did
  // not end by itself.
  EXPECT_EQ(*status, 128 + SIGKILL);
}

TEST(Spawn, ChildrenGetTheDefaultSignalDispositions) {
  // An ignored signal stays ignored across exec, so without a reset in spawn the child would show
  // 0000000000001000 here. The old disposition is put back afterwards because it belongs to the
  // whole test process.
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
  // The reader must be gone before the write: six bytes fit in the pipe's buffer, so a write to a
  // living child could succeed.
  child.wait();
  EXPECT_EQ(input->write_all("hello\n"), IoStatus::failed);
  // A SIGPIPE that was merely blocked during the write would still be pending and could strike
  // later, so none may be left.
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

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
  // The child never reads, and 4 MiB is far more than a pipe holds by default, so the writer
  // blocks until the stop arrives after 100 ms.
  EXPECT_EQ(input->write_all(std::string(4 << 20, 'x'), &stop), IoStatus::stopped);
  stopper.join();
}

TEST(FindProgram, SearchesAbsoluteFoldersForExecutableFiles) {
  testing::TempDir dir;
  // Each folder holds a different "tool": a directory in a, a file without execute permission in
  // b, and an executable file in c, the one acceptable match.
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
  // The path c/../c/tool does exist and is executable, so the refusal comes from the separators in
  // the name.
  EXPECT_EQ(find_program_in("../c/tool", c), std::nullopt);
  EXPECT_EQ(find_program_in("tool", ""), std::nullopt);
}

#endif

TEST(WriteFileAtomically, ReplacesTheWholeFile) {
  testing::TempDir dir;
  fs::path file = dir.path() / "state.json";
  // The old content is longer than the new, so overwriting in place without truncation would leave
  // a visible tail.
  std::ofstream(file) << "a much longer old content";
  ASSERT_TRUE(write_file_atomically(file, "new"));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "new");
  // One entry in the folder means that no temporary file stays behind next to the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "x", "new"));
  // The failed write neither created the missing folder nor left a file here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zanfo::platform
