// A recording stand-in for the shell seam: windows that keep the scripts handed to them in
// order, a UI-thread queue that the test drains, and facilities that record their calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "shell/timers.hpp"

namespace zanfo::testing {

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  bool is_open() const override { return open; }
  void evaluate_script(std::string script) override {
    if (!open) return;
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(script));
  }
  // Deliveries are kept in the same log as evaluated scripts, in the form the page's relay reads.
  // Several events at once are kept as one entry each.
  void deliver_to_bridge(shell::BridgeDelivery delivery, std::function<void()> done) override {
    if (delivery.kind == shell::BridgeDelivery::Kind::events) {
      for (const auto& entry : nlohmann::json::parse("[" + delivery.payload + "]")) {
        evaluate_script(entry.dump());
      }
    } else {
      // A reply's pieces go ahead of it, an entry each, as to a page.
      for (const auto& piece : delivery.pieces) {
        evaluate_script(shell::encode_reply_piece(delivery, piece));
      }
      evaluate_script(shell::encode_delivery(delivery));
    }
    if (done) done();
  }
  bool has_focus() const override { return focused; }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus() override { calls.push_back("focus"); }
  void show() override { calls.push_back("show"); }
  void close() override { open = false; }
  void zoom(Zoom change) override {
    calls.push_back(change == Zoom::in    ? "zoom-in"
                    : change == Zoom::out ? "zoom-out"
                                          : "zoom-reset");
  }
  void find_in_page() override { calls.push_back("find"); }
  void print() override { calls.push_back("print"); }

  // What the page received, in order: the scripts evaluated in it and the bridge's deliveries.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void clear_received() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

  bool open = true;
  bool focused = false;
  std::vector<std::string> calls;
  shell::WindowOptions options;

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
};

// The loop's timers on a clock the test turns by hand: `turn()` runs what was queued for "soon"
// before it (what those queue waits for the next turn, as in a real loop); `advance()` moves
// the clock and runs the timers that fall due, in the order they fall due.
class FakeTimers : public shell::Timers {
 public:
  Id soon(std::function<void()> task) override {
    tasks_.push_back({++last_, std::nullopt, std::move(task)});
    return last_;
  }
  Id after(std::chrono::milliseconds delay, std::function<void()> task) override {
    tasks_.push_back({++last_, now_ + delay, std::move(task)});
    return last_;
  }
  // A loop warns about cancelling a task that already ran or never was: counted here.
  void cancel(Id id) override {
    if (std::erase_if(tasks_, [&](const Task& task) { return task.id == id; }) == 0) {
      ++stale_cancels;
    }
  }

  void turn() {
    std::vector<Id> due;
    for (const auto& task : tasks_) {
      if (!task.due) due.push_back(task.id);
    }
    for (Id id : due) run(id);
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (true) {
      const Task* next = nullptr;
      for (const auto& task : tasks_) {
        if (task.due && *task.due <= until && (!next || *task.due < *next->due)) next = &task;
      }
      if (!next) break;
      now_ = *next->due;
      run(next->id);
    }
    now_ = until;
  }
  std::size_t pending() const { return tasks_.size(); }

  int stale_cancels = 0;

 private:
  struct Task {
    Id id;
    std::optional<std::chrono::milliseconds> due;
    std::function<void()> task;
  };
  void run(Id id) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.id == id; });
    if (it == tasks_.end()) return;  // cancelled by an earlier task of this turn
    auto task = std::move(it->task);
    tasks_.erase(it);
    task();
  }

  Id last_ = 0;
  std::chrono::milliseconds now_{0};
  std::vector<Task> tasks_;
};

class FakeShell : public shell::Shell {
 public:
  FakeShell() : ui_thread_(std::this_thread::get_id()) {}

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  // Runs queued tasks, as the event loop would, until `done` holds or the time is up.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    return true;
  }
  // Runs every task queued now and those they queue, without waiting for more.
  void drain() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::vector<shell::WindowPtr> windows() const override {
    return {windows_.begin(), windows_.end()};
  }
  shell::WindowPtr find_window(const std::string& label) const override {
    for (const auto& w : windows_) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  shell::Result<shell::WindowPtr> build_window(const shell::WindowOptions& options) override {
    if (fail_build) return shell::Result<shell::WindowPtr>::fail("build refused");
    if (find_window(options.label)) {
      return shell::Result<shell::WindowPtr>::fail("a window with label `" + options.label +
                                                   "` already exists");
    }
    auto window = std::make_shared<FakeWindow>(options.label);
    window->options = options;
    windows_.push_back(window);
    return shell::Result<shell::WindowPtr>::ok(window);
  }
  void restore_placement(const shell::WindowPtr& window) override {
    restored.push_back(window->label());
  }
  // Closes and unregisters a window, as the user closing it would.
  void remove_window(const std::string& label) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if ((*it)->label() == label) {
        (*it)->open = false;
        windows_.erase(it);
        return;
      }
    }
  }
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto window = std::make_shared<FakeWindow>(label);
    windows_.push_back(window);
    return window;
  }

  void notify(const std::string& title, const std::string& body,
              const std::string& window_label) override {
    notifications.push_back({title, body, window_label});
  }
  void pick_folder(const shell::WindowPtr& parent,
                   std::function<void(std::optional<std::string>)> done) override {
    pickers.push_back({parent, std::move(done)});
  }
  bool open_external(const std::string& uri) override {
    opened.push_back(uri);
    return true;
  }
  std::optional<std::filesystem::path> data_dir() const override { return data_directory; }
  void quit() override { quit_called = true; }
  std::string shell_name() const override { return "GTK"; }
  std::string shell_version() const override { return "3.24.38"; }

  struct Notification {
    std::string title;
    std::string body;
    std::string window_label;
  };
  struct Picker {
    shell::WindowPtr parent;
    std::function<void(std::optional<std::string>)> done;
  };

  std::vector<Notification> notifications;
  std::vector<Picker> pickers;
  std::vector<std::string> opened;
  std::vector<std::string> restored;
  std::optional<std::filesystem::path> data_directory;
  bool fail_build = false;
  bool quit_called = false;

 private:
  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace zanfo::testing
