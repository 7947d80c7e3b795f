#include "shell/win32/ui_queue.hpp"

#include <utility>

#include "shell/win32/window_class.hpp"

namespace zanfo::shell::win32 {

namespace {

constexpr wchar_t class_name[] = L"ZanfoUiQueue";
constexpr UINT run_tasks = WM_APP + 1;

}  // namespace

std::unique_ptr<UiQueue> UiQueue::create() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // A second queue in the same process finds the class registered already.
  if (!register_plain_class(class_name, procedure)) return nullptr;
  std::unique_ptr<UiQueue> queue(new UiQueue());
  queue->thread_ = ::GetCurrentThreadId();
  queue->window_ = ::CreateWindowExW(0, class_name, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     instance, queue.get());
  if (!queue->window_) return nullptr;
  return queue;
}

UiQueue::~UiQueue() {
  {
    std::lock_guard lock(mutex_);
    tasks_.clear();
    signalled_ = true;  // nothing more is signalled to a window about to go
  }
  if (window_) ::DestroyWindow(window_);
}

void UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (signalled_) return;
  // PostMessageW fails only when the thread's message queue is full; the next post tries again.
  signalled_ = ::PostMessageW(window_, run_tasks, 0, 0) != 0;
}

void UiQueue::drain() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  // One task at a time: a task that runs a modal loop (a dialog) lets a nested drain run the
  // next ones, still in posting order, and none twice.
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK UiQueue::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == run_tasks) {
    if (auto* self = reinterpret_cast<UiQueue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      self->drain();
    }
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace zanfo::shell::win32
