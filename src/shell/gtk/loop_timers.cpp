// The Timers on the GLib main loop: idle and timeout sources that own their task.
#include "shell/gtk/loop_timers.hpp"

#include <glib.h>

#include <memory>

namespace zanfo::shell::gtk {
namespace {

using Task = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

class LoopTimers final : public Timers {
 public:
  // Idle priority: what the loop has queued, input and drawing go first.
  Id soon(Task task) override {
    return g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new Task(std::move(task)), free_task);
  }
  Id after(std::chrono::milliseconds delay, Task task) override {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once,
                              new Task(std::move(task)), free_task);
  }
  void cancel(Id id) override {
    if (id) g_source_remove(static_cast<guint>(id));
  }
};

}  // namespace

Timers& loop_timers() {
  static LoopTimers timers;
  return timers;
}

}  // namespace zanfo::shell::gtk
