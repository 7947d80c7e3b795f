// "Soon" and "after a while" on the UI thread, for the engine-independent logic below the seam
// that has to come back to its work later (the bridge outbox). Each backend runs them on its own
// loop; the unit tests turn a hand-driven clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zanfo::shell {

class Timers {
 public:
  // Names a pending task; 0 names none.
  using Id = std::uint64_t;

  virtual ~Timers() = default;

  // Runs `task` on the UI thread in a later turn of the loop, after the work already queued
  // and after input and drawing.
  virtual Id soon(std::function<void()> task) = 0;
  // Runs `task` on the UI thread once `delay` has passed.
  virtual Id after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Cancels a task that has not run yet. Never called with a task that ran.
  virtual void cancel(Id id) = 0;
};

}  // namespace zanfo::shell
