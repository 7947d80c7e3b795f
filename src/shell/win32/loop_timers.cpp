#include "shell/win32/loop_timers.hpp"

#include <utility>

namespace zanfo::shell::win32 {

namespace {

// Thread timers carry no pointer of ours: their tasks are found by the timer's id. Only the UI
// thread sets and runs them.
std::map<UINT_PTR, std::function<void()>>& timer_tasks() {
  static std::map<UINT_PTR, std::function<void()>> tasks;
  return tasks;
}

// Timer ids and queued tasks share one id space, told apart by the top bit.
constexpr Timers::Id timer_bit = Timers::Id{1} << 63;

}  // namespace

LoopTimers::~LoopTimers() {
  *alive_ = nullptr;
}

Timers::Id LoopTimers::soon(std::function<void()> task) {
  Id id = ++next_;
  soon_.emplace(id, std::move(task));
  queue_.post([alive = std::weak_ptr<LoopTimers*>(alive_), id] {
    auto self = alive.lock();
    if (!self || !*self) return;
    auto& waiting = (*self)->soon_;
    auto it = waiting.find(id);
    if (it == waiting.end()) return;
    auto run = std::move(it->second);
    waiting.erase(it);
    run();
  });
  return id;
}

Timers::Id LoopTimers::after(std::chrono::milliseconds delay, std::function<void()> task) {
  UINT_PTR timer = ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), &LoopTimers::on_timer);
  if (!timer) return 0;
  timer_tasks()[timer] = std::move(task);
  return timer_bit | static_cast<Id>(timer);
}

void LoopTimers::cancel(Id id) {
  if (id == 0) return;
  if (id & timer_bit) {
    auto timer = static_cast<UINT_PTR>(id & ~timer_bit);
    ::KillTimer(nullptr, timer);
    timer_tasks().erase(timer);
    return;
  }
  soon_.erase(id);
}

void CALLBACK LoopTimers::on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto& tasks = timer_tasks();
  auto it = tasks.find(id);
  if (it == tasks.end()) return;
  auto run = std::move(it->second);
  tasks.erase(it);
  run();
}

}  // namespace zanfo::shell::win32
