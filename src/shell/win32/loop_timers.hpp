// The Win32 message loop behind the engine-independent Timers: "soon" goes through the UI
// queue, "after a while" is a thread timer of the UI thread.
#pragma once

#include <map>
#include <memory>

#include "shell/timers.hpp"
#include "shell/win32/ui_queue.hpp"

namespace zanfo::shell::win32 {

class LoopTimers final : public Timers {
 public:
  // `queue` outlives the timers; everything runs on its thread.
  explicit LoopTimers(UiQueue& queue) : queue_(queue) {}
  ~LoopTimers() override;
  LoopTimers(const LoopTimers&) = delete;
  LoopTimers& operator=(const LoopTimers&) = delete;

  // The queue's message comes after the work already posted. Windows gives posted messages
  // precedence over input, but whoever asks "soon" here waits for the page between two turns
  // (the bridge's one batch in flight), so input is never held off for long.
  Id soon(std::function<void()> task) override;
  Id after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel(Id id) override;

 private:
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD);

  UiQueue& queue_;
  Id next_ = 0;
  // Tasks waiting for the queue, by id; a cancelled one is simply gone when its turn comes.
  std::map<Id, std::function<void()>> soon_;
  // Alive flag for what the queue still holds after the timers are gone.
  std::shared_ptr<LoopTimers*> alive_ = std::make_shared<LoopTimers*>(this);
};

}  // namespace zanfo::shell::win32
