/*
 * Runs a program while collecting its output, and manages who owns a child, its pipes and its
 * reaping. A run spawns the child, reads its output to the end and then waits for its exit status.
 * A Child that is dropped before it was reaped is killed and waited for, which can block; handing
 * it to the background reaper moves that wait to a thread, and a shared count lets the program's
 * end wait for those threads.
 */
#include "platform/process_impl.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace zanfo::platform {

RunResult run_to_completion(SpawnOptions options, std::chrono::milliseconds limit,
                            const StopSource* stop) {
  RunResult result;
  // One deadline covers both reading and waiting: with a limit of 5 s and output that ends after 4
  // s, the child has 1 s left to exit.
  auto deadline = Clock::now() + limit;
  options.stdout_mode = Stdio::pipe;
  auto started = spawn(options);
  if (!started) {
    result.error = std::move(started.error);
    return result;
  }
  Child& child = *started.value;
  auto out = child.take_stdout();
  char buffer[8192];
  while (true) {
    IoResult r = out->read(buffer, stop, deadline);
    if (r.status == IoStatus::ok) {
      result.output.append(buffer, r.bytes);
      continue;
    }
    if (r.status == IoStatus::timed_out || r.status == IoStatus::stopped) {
      // Killed first, then waited for without a deadline, so the child is reaped on return. The
      // output read so far stays in the result.
      child.terminate();
      child.wait();
      result.status = RunStatus::timed_out;
      return result;
    }
    break;
  }
  auto status = child.wait(deadline);
  if (!status) {
    child.terminate();
    child.wait();
    result.status = RunStatus::timed_out;
    return result;
  }
  result.status = RunStatus::finished;
  result.exit_status = *status;
  return result;
}

// ---- Child: what every system does alike ----

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because Impl is incomplete in the header, where unique_ptr could not delete it.
PipeReader::~PipeReader() = default;
PipeWriter::PipeWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWriter::~PipeWriter() = default;

Child::Child() = default;
Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held until now would lose its owner, so it is stopped and reaped before the new
    // one moves in.
    if (impl_) {
      terminate();
      wait();
    }
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// A child is never left unreaped: dropped while running, it is stopped and waited for.
Child::~Child() {
  if (impl_ && !impl_->reaped) {
    terminate();
    wait();
  }
}

long Child::id() const {
  return impl_ ? static_cast<long>(impl_->pid) : -1;
}

namespace {
// Moves the pipe out of the child into a new end that owns it from then on; null when the child
// has no such pipe.
template <class End>
std::unique_ptr<End> hand_out(PipeHandle& pipe) {
  if (!pipe) return nullptr;
  auto impl = std::make_unique<typename End::Impl>();
  impl->pipe = std::move(pipe);
  return std::make_unique<End>(std::move(impl));
}
}  // namespace

std::unique_ptr<PipeWriter> Child::take_stdin() {
  return impl_ ? hand_out<PipeWriter>(impl_->in) : nullptr;
}
std::unique_ptr<PipeReader> Child::take_stdout() {
  return impl_ ? hand_out<PipeReader>(impl_->out) : nullptr;
}
std::unique_ptr<PipeReader> Child::take_stderr() {
  return impl_ ? hand_out<PipeReader>(impl_->err) : nullptr;
}

std::optional<int> Child::wait_until_stopped(const StopSource& stop) {
  // Short waits: the child ends or the stop comes, whichever first; both are seldom.
  while (!stop.stop_requested()) {
    // A stop is noticed after about 10 ms at most. If it was requested before the call, the child
    // is not looked at.
    if (auto status = wait(Clock::now() + std::chrono::milliseconds(10))) return status;
  }
  return std::nullopt;
}

namespace {

// The reaping threads still at work. Never destroyed: a thread may still be waiting when the
// program ends.
struct Reapers {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t running = 0;
};
Reapers& reapers() {
  static auto* instance = new Reapers;
  return *instance;
}

}  // namespace

void reap_in_background(Child child) {
  if (!child) return;
  Reapers& r = reapers();
  {
    // Counted before the thread starts, so a finish_background_reaping() that follows at once
    // already waits for this child.
    std::lock_guard lock(r.mutex);
    ++r.running;
  }
  try {
    std::thread([child = std::move(child), &r]() mutable {
      child.wait();
      std::lock_guard lock(r.mutex);
      if (--r.running == 0) r.done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(r.mutex);
      --r.running;
    }
    // No thread to be had: the reaping waits here instead.
    child.wait();
  }
}

bool finish_background_reaping(Clock::time_point deadline) {
  Reapers& r = reapers();
  std::unique_lock lock(r.mutex);
  // The count is checked before any waiting, so with nothing outstanding this is true even when
  // the deadline has passed.
  return r.done.wait_until(lock, deadline, [&] { return r.running == 0; });
}

}  // namespace zanfo::platform
