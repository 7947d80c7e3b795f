#include "platform/process.hpp"

#include <system_error>
#include <thread>

namespace zanfo::platform {

RunResult run_to_completion(SpawnOptions options, std::chrono::milliseconds limit,
                            const StopSource* stop) {
  RunResult result;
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

std::optional<int> Child::wait_until_stopped(const StopSource& stop) {
  // Short waits: the child ends or the stop comes, whichever first; both are seldom.
  while (!stop.stop_requested()) {
    if (auto status = wait(Clock::now() + std::chrono::milliseconds(10))) return status;
  }
  return std::nullopt;
}

void reap_in_background(Child child) {
  if (!child) return;
  try {
    std::thread([child = std::move(child)]() mutable { child.wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the reaping waits here instead.
    child.wait();
  }
}

}  // namespace zanfo::platform
