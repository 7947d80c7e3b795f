#include "shell/gtk/ui_queue.hpp"

namespace zanfo::shell::gtk {

UiQueue::~UiQueue() {
  std::lock_guard lock(mutex_);
  if (source_) g_source_remove(source_);
  source_ = 0;
}

void UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (!source_) {
    // One primitive for every task, so tasks never overtake each other. Idle priority lets
    // input and drawing go first however fast other threads post.
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain, this, nullptr);
  }
}

gboolean UiQueue::drain(gpointer data) {
  auto* self = static_cast<UiQueue*>(data);
  // Only what was queued before this turn; what arrives meanwhile waits for the next turn of
  // the loop, so a flood of agent output cannot hold the loop here.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
  }
  for (auto& task : batch) task();
  std::lock_guard lock(self->mutex_);
  if (!self->tasks_.empty()) return G_SOURCE_CONTINUE;
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace zanfo::shell::gtk
