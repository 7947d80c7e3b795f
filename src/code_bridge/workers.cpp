#include "code_bridge/workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zanfo::code_bridge {

struct Workers::Task {
  explicit Task(WindowContext context) : ctx(std::move(context)) {}
  WindowContext ctx;
  std::string req_id;
  Job job;
  // Dropped and stopped when its window closes, or run to its end.
  bool droppable = true;
  // Its window's stop source for droppable work; work that always runs to its end shares one
  // that is never stopped (a stop source is a pipe: two descriptors, four system calls).
  std::shared_ptr<platform::StopSource> stop_source;
  platform::StopSource& stop() { return *stop_source; }
  // Set on the UI thread; workers read it only to skip dropped work early.
  std::atomic<bool> abandoned{false};
};

class Workers::Lane {
 public:
  Lane(shell::Shell& shell, std::shared_ptr<InFlight> in_flight, std::size_t threads)
      : shell_(shell), in_flight_(std::move(in_flight)), size_(threads) {}
  ~Lane() { stop(); }

  void push(std::shared_ptr<Task> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      // The threads start with the first task: a program whose pages never ask pays nothing
      // for them at start-up.
      if (threads_.empty() && !stopping_) {
        for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { run(); });
      }
    }
    cv_.notify_one();
  }

  // Ends the threads once the queue is empty; dropped work in it is skipped.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void run() {
    while (true) {
      std::shared_ptr<Task> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      std::optional<Answer> answer;
      if (!(task->droppable && (task->abandoned || task->stop().stop_requested()))) {
        answer = task->job(task->stop());
        if (answer->text.empty()) answer->text = compact_json(answer->data);
        answer->data = nullptr;
      }
      // Every task comes back to the UI thread once, answered or not, to leave the in-flight
      // list there; the window may have closed meanwhile (abandon() ran before this).
      // Mutable, so that the answer's text and pieces move on rather than being copied.
      shell_.post(
          [&shell = shell_, in_flight = in_flight_, task, answer = std::move(answer)]() mutable {
            std::erase(*in_flight, task);
            if (answer && !task->abandoned) {
              reply_text(shell, task->ctx, task->req_id, answer->ok, std::move(answer->text),
                         std::move(answer->member), std::move(answer->pieces));
            }
          });
    }
  }

  shell::Shell& shell_;
  std::shared_ptr<InFlight> in_flight_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Task>> queue_;
  bool stopping_ = false;
  std::size_t size_;
  std::vector<std::thread> threads_;
};

Answer in_pieces(Answer answer, const char* member, std::size_t piece_bytes) {
  if (!answer.data.is_object()) return answer;
  auto items = answer.data.find(member);
  if (items == answer.data.end() || !items->is_array()) return answer;
  shell::ReplyPieces pieces(piece_bytes);
  for (const auto& item : *items) pieces.add(compact_json(item));
  auto taken = pieces.take();
  if (taken.size() <= 1) return answer;
  *items = nlohmann::json::array();
  answer.text = compact_json(answer.data);
  answer.data = nullptr;
  answer.member = member;
  answer.pieces = std::move(taken);
  return answer;
}

Workers::Workers(shell::Shell& shell, std::size_t query_threads)
    : in_flight_(std::make_shared<InFlight>()),
      queries_(std::make_unique<Lane>(shell, in_flight_, query_threads)),
      ordered_(std::make_unique<Lane>(shell, in_flight_, 1)) {}

Workers::~Workers() {
  stop();
}

void Workers::submit(Lane& lane, const WindowContext& ctx, std::string req_id, Job job,
                     bool droppable) {
  auto task = std::make_shared<Task>(ctx);
  task->req_id = std::move(req_id);
  task->job = std::move(job);
  task->droppable = droppable;
  // A task that must run to its end shares a stop source nobody ever requests.
  static const auto unstoppable = std::make_shared<platform::StopSource>();
  if (droppable) {
    auto& stop = window_stops_[ctx.label];
    if (!stop) stop = std::make_shared<platform::StopSource>();
    task->stop_source = stop;
  } else {
    task->stop_source = unstoppable;
  }
  in_flight_->push_back(task);
  lane.push(std::move(task));
}

void Workers::query(const WindowContext& ctx, std::string req_id, Job job) {
  submit(*queries_, ctx, std::move(req_id), std::move(job), true);
}

void Workers::in_order(const WindowContext& ctx, std::string req_id, Job job) {
  submit(*ordered_, ctx, std::move(req_id), std::move(job), false);
}

void Workers::abandon(const std::string& label) {
  for (auto& task : *in_flight_) {
    if (task->ctx.label == label) task->abandoned = true;
  }
  // Stops every query of the window at once; a later window of the same label gets its own.
  if (auto it = window_stops_.find(label); it != window_stops_.end()) {
    it->second->request_stop();
    window_stops_.erase(it);
  }
}

void Workers::stop() {
  for (auto& [label, stop] : window_stops_) stop->request_stop();
  queries_->stop();
  ordered_->stop();
}

}  // namespace zanfo::code_bridge
