// The one FIFO queue onto the UI thread, drained from the main loop.
#include "shell/gtk/ui_queue.hpp"

#include <chrono>
#include <iterator>

namespace {

// How long one turn of the loop may spend on queued tasks.
constexpr auto kTurnBudget = std::chrono::milliseconds(4);

}  // namespace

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
  // Only what was queued before this turn, and only for a few milliseconds: what is left, and
  // what arrives meanwhile, waits for the next turn of the loop, so however fast other threads
  // post, keys, clicks and drawing get in between.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
  }
  const auto deadline = std::chrono::steady_clock::now() + kTurnBudget;
  std::size_t done = 0;
  while (done < batch.size()) {
    batch[done++]();
    if ((done & 63) == 0 && std::chrono::steady_clock::now() > deadline) break;
  }
  std::lock_guard lock(self->mutex_);
  if (done < batch.size()) {
    // The rest goes back in front of what arrived meanwhile: tasks keep their posting order.
    self->tasks_.insert(self->tasks_.begin(), std::make_move_iterator(batch.begin() + done),
                        std::make_move_iterator(batch.end()));
  }
  if (!self->tasks_.empty()) return G_SOURCE_CONTINUE;
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace zanfo::shell::gtk
