// The one FIFO queue onto the UI thread. Other threads (agent readers, workers, the picker's
// completion) post through it: a task list behind a mutex, and a message to a message-only
// window of the UI thread that runs the list in order. One primitive only, so tasks keep their
// posting order.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zanfo::shell::win32 {

class UiQueue {
 public:
  // Makes the message-only window on the calling thread, which becomes the UI thread; nothing
  // when the window cannot be made.
  static std::unique_ptr<UiQueue> create();
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Safe from any thread. Tasks posted after the UI thread has ended its loop are dropped.
  void post(std::function<void()> task);
  bool on_ui_thread() const { return ::GetCurrentThreadId() == thread_; }

 private:
  UiQueue() = default;
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void drain();

  HWND window_ = nullptr;
  DWORD thread_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // A message is on its way: further posts only add to the list.
  bool signalled_ = false;
};

}  // namespace zanfo::shell::win32
