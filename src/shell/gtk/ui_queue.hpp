// The one FIFO queue onto the UI thread. Every other thread (agent readers, the picker's
// completion) posts through it, so tasks reach the loop, and scripts a page, in posting order.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace zanfo::shell::gtk {

class UiQueue {
 public:
  UiQueue() = default;
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Safe from any thread.
  void post(std::function<void()> task);

 private:
  static gboolean drain(gpointer self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint source_ = 0;
};

}  // namespace zanfo::shell::gtk
