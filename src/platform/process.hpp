// Child processes and their pipes, without a GUI library. The agent and git are both started
// through this interface; the POSIX and Win32 implementations live in files of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace zanfo::platform {

using Clock = std::chrono::steady_clock;

// A value or the operating system's text for why there is none.
using zanfo::Result;

// Wakes every thread that waits in a pipe operation given this source. Once requested, the
// stop stays requested.
class StopSource {
 public:
  StopSource();
  ~StopSource();
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  // False when the system refused the resources a stop source needs.
  explicit operator bool() const;
  void request_stop();
  bool stop_requested() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

enum class IoStatus { ok, end, stopped, timed_out, failed };

struct IoResult {
  IoStatus status = IoStatus::failed;
  std::size_t bytes = 0;
};

// The parent's end of a child's output or error pipe.
class PipeReader {
 public:
  struct Impl;
  explicit PipeReader(std::unique_ptr<Impl> impl);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Returns as soon as some data is there, at the end of the stream, or when nothing is waiting
  // and the stop was requested or the deadline has passed. Data that is already waiting is
  // still returned after a stop, so a stopped reader can drain what the child wrote.
  IoResult read(std::span<char> buffer, const StopSource* stop = nullptr,
                std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  std::unique_ptr<Impl> impl_;
};

// The parent's end of a child's input pipe.
class PipeWriter {
 public:
  struct Impl;
  explicit PipeWriter(std::unique_ptr<Impl> impl);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Writes all of `data`, waiting while the pipe is full; gives up when the stop is requested.
  // A reader that has gone away is reported as `failed` and never raises a signal.
  IoStatus write_all(std::string_view data, const StopSource* stop = nullptr);

 private:
  std::unique_ptr<Impl> impl_;
};

enum class Stdio { pipe, null };

struct SpawnOptions {
  std::filesystem::path program;
  // Arguments after the program; each reaches the child as one argument, no shell in between.
  std::vector<std::string> args;
  // Empty: the child starts in the application's own working directory.
  std::filesystem::path working_dir;
  // Added to (or replacing in) the application's environment, for the child only.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Variables of the application's environment whose names begin with this text are left out
  // of the child's (before extra_env is applied). Empty: none.
  std::string removed_env_prefix;
  Stdio stdin_mode = Stdio::pipe;
  Stdio stdout_mode = Stdio::pipe;
  Stdio stderr_mode = Stdio::pipe;
  // The child itself never outlives the application. With this set, neither does anything it
  // starts, however it detaches and however the application ends (a killed application cannot
  // stop them itself); and once the child has ended by itself, what it left running ends too.
  // On Linux the child runs under a small guard program (see set_descendant_guard()), on
  // Windows in a job object. For long-lived children that start others (the agent).
  bool contain_descendants = false;
};

// A started child together with every process it starts in turn. Stopping it stops them all.
// The destructor stops and reaps a child that is still there.
class Child {
 public:
  struct Impl;
  Child();
  explicit Child(std::unique_ptr<Impl> impl);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  explicit operator bool() const { return impl_ != nullptr; }
  long id() const;

  std::unique_ptr<PipeWriter> take_stdin();
  std::unique_ptr<PipeReader> take_stdout();
  std::unique_ptr<PipeReader> take_stderr();

  // Kills the child and its descendants. A child that has already ended is not an error.
  void terminate();
  // Waits for the child to end and returns its exit status (128 + the signal number for a
  // child ended by a signal); nothing when the deadline passed first.
  std::optional<int> wait(std::optional<Clock::time_point> deadline = std::nullopt);
  // The same, giving up once `stop` is requested. For a thread that waits for the end while
  // another may terminate() the child; only one thread may wait at a time.
  std::optional<int> wait_until_stopped(const StopSource& stop);

 private:
  std::unique_ptr<Impl> impl_;
};

// Where the guard of children with contain_descendants is on Linux. By default the program
// "zanfo-agent-guard" in <the executable's folder>/../lib/zanfo-desktop; tests name their own.
void set_descendant_guard(std::filesystem::path program);

// Reaps an ended or terminated child on a thread of its own, so that nobody waits for it.
void reap_in_background(Child child);
// Waits until every child handed to reap_in_background() has been reaped, or the deadline has
// passed; true when all were. For the program's end: a guard that does not end when asked is
// killed by its reaper, which must not be cut short by the exit.
bool finish_background_reaping(Clock::time_point deadline);

// Starts a program. On POSIX systems it is started on the calling thread's behalf: children
// are tied to that thread's life, so start them from a thread that lives as long as they do
// (the UI thread).
Result<Child> spawn(const SpawnOptions& options);

enum class RunStatus { finished, not_started, timed_out };

struct RunResult {
  RunStatus status = RunStatus::not_started;
  int exit_status = -1;
  std::string output;
  // not_started: the operating system's text for why.
  std::string error;
};

// Runs a program to its end and collects its standard output. Past the time limit, or once
// `stop` is requested, the program and its descendants are killed and the result is
// `timed_out`.
RunResult run_to_completion(SpawnOptions options, std::chrono::milliseconds limit,
                            const StopSource* stop = nullptr);

}  // namespace zanfo::platform
