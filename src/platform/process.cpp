#include "platform/process.hpp"

namespace zanfo::platform {

RunResult run_to_completion(SpawnOptions options, std::chrono::milliseconds limit,
                            const StopSource* stop) {
  RunResult result;
  auto deadline = Clock::now() + limit;
  options.stdout_mode = Stdio::pipe;
  auto started = spawn(options);
  if (!started) return result;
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

}  // namespace zanfo::platform
