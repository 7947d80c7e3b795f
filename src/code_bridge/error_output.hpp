// The application's standard error as the code bridge writes to it: a stream the program does
// not control (a terminal that is paused, a pipe nobody reads, the user's journal), so nothing
// that stops an agent or answers a page may ever wait for it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace zanfo::code_bridge {

// Queues one message for the application's standard error and returns at once; a thread of its
// own writes it, in one piece. While the stream takes nothing, up to a bound of messages waits;
// past it whole messages are left out, and once the stream takes them again a line says how
// many bytes were.
void write_stderr(std::string_view text);

// Waits until what was queued has been written, or the time is up; true when it was written.
// For the end of the program (a working stream takes it in microseconds) and for tests.
bool flush_stderr(std::chrono::milliseconds limit);

// How much of what an agent writes to its error stream is copied over time: `rate` bytes a
// second, and up to `burst` bytes at once after a quiet while. Not thread-safe: one per reader.
class ByteBudget {
 public:
  using Clock = std::chrono::steady_clock;

  ByteBudget(std::size_t rate, std::size_t burst, Clock::time_point now)
      : rate_(rate), burst_(burst), tokens_(static_cast<double>(burst)), last_(now) {}

  // Takes `bytes` from the budget if there is enough; false (and nothing taken) otherwise.
  bool take(std::size_t bytes, Clock::time_point now) {
    if (now > last_) {
      std::chrono::duration<double> elapsed = now - last_;
      tokens_ = std::min(static_cast<double>(burst_), tokens_ + elapsed.count() * rate_);
      last_ = now;
    }
    if (static_cast<double>(bytes) > tokens_) return false;
    tokens_ -= static_cast<double>(bytes);
    return true;
  }

 private:
  std::size_t rate_;
  std::size_t burst_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace zanfo::code_bridge
