#include "code_bridge/sidecar.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "code_bridge/line_splitter.hpp"
#include "code_bridge/text.hpp"
#include "code_bridge/wire.hpp"

namespace zanfo::code_bridge {

// What the deliveries of one agent's output share with the agent: the flag that drops them once
// it was stopped, and whether its exited event went to the window (UI thread only).
struct Sidecar::Stream {
  std::atomic<bool> stopped{false};
  bool exited_delivered = false;
};

// Bytes of event deliveries posted but not yet run. Each posted task holds a ticket that gives
// its bytes back when the task has run or has been dropped by the queue.
struct EventBacklog {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t bytes = 0;
  bool stopped = false;

  void wait_below(std::size_t limit) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return stopped || bytes < limit; });
  }
  void add(std::size_t n) {
    std::lock_guard lock(mutex);
    bytes += n;
  }
  void release(std::size_t n) {
    {
      std::lock_guard lock(mutex);
      bytes -= n;
    }
    cv.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    cv.notify_all();
  }
};

namespace {

struct BacklogTicket {
  std::shared_ptr<EventBacklog> backlog;
  std::size_t bytes;
  ~BacklogTicket() { backlog->release(bytes); }
};

// What a posted delivery costs besides its text: the task, the delivery, the ticket and the
// outbox's entry. Counted so that a flood of tiny lines is bounded in real bytes too.
constexpr std::size_t kDeliveryOverhead = 512;

// The exited event of an agent that ended by itself follows its output and is never dropped.
const std::shared_ptr<const std::atomic<bool>>& never_stopped() {
  static const auto flag = std::make_shared<const std::atomic<bool>>(false);
  return flag;
}

}  // namespace

Sidecar::Sidecar(platform::Child child, shell::Shell& shell, shell::WindowPtr window,
                 const AgentLimits& limits)
    : child_(std::move(child)),
      shell_(shell),
      window_(std::move(window)),
      limits_(limits),
      backlog_(std::make_shared<EventBacklog>()),
      stream_(std::make_shared<Stream>()) {
  input_ = child_.take_stdin();
  output_ = child_.take_stdout();
  errors_ = child_.take_stderr();
}

std::unique_ptr<Sidecar> Sidecar::start(platform::Child child, shell::Shell& shell,
                                        shell::WindowPtr window, const AgentLimits& limits,
                                        std::string& error) {
  std::unique_ptr<Sidecar> sidecar(new Sidecar(std::move(child), shell, std::move(window), limits));
  if (!sidecar->stop_) {
    error = std::system_category().message(errno);
    return nullptr;
  }
  try {
    sidecar->writer_ = std::thread(&Sidecar::write_loop, sidecar.get());
    sidecar->error_reader_ = std::thread(&Sidecar::error_loop, sidecar.get());
    sidecar->output_reader_ = std::thread(&Sidecar::output_loop, sidecar.get());
  } catch (const std::system_error& e) {
    error = e.code().message();
    return nullptr;  // The destructor abandons the gate, so the started threads end unseen.
  }
  return sidecar;
}

Sidecar::~Sidecar() {
  stop();
}

void Sidecar::open() {
  {
    std::lock_guard lock(gate_mutex_);
    if (gate_ == Gate::closed) gate_ = Gate::open;
  }
  gate_cv_.notify_all();
}

bool Sidecar::wait_for_gate() {
  std::unique_lock lock(gate_mutex_);
  gate_cv_.wait(lock, [&] { return gate_ != Gate::closed; });
  return gate_ == Gate::open;
}

bool Sidecar::send(std::string line) {
  std::lock_guard lock(queue_mutex_);
  // An agent that has ended takes nothing, as agreed with the page; that is no drop.
  if (closing_ || broken_) return true;
  if (queued_bytes_ + line.size() > limits_.max_queued_input_bytes) {
    if (!overflow_reported_) {
      write_stderr("zanfo-desktop: o tarn não está lendo a entrada; linhas descartadas\n");
      overflow_reported_ = true;
    }
    return false;
  }
  queued_bytes_ += line.size();
  queue_.push_back(std::move(line));
  queue_cv_.notify_one();
  return true;
}

void Sidecar::terminate() {
  child_.terminate();
}

void Sidecar::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Output still on its way to the page goes no further.
  stream_->stopped.store(true, std::memory_order_release);
  child_.terminate();
  stop_.request_stop();
  backlog_->stop();
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
  }
  queue_cv_.notify_all();
  {
    std::lock_guard lock(gate_mutex_);
    if (gate_ == Gate::closed) gate_ = Gate::abandoned;
  }
  gate_cv_.notify_all();
  // Each thread ends within one read, one write or one short wait once the stop is requested.
  for (auto* thread : {&writer_, &error_reader_, &output_reader_}) {
    if (thread->joinable()) thread->join();
  }
#ifdef _WIN32
  // The job object has ended every process of the agent, and none can leave a job: the wait is
  // short. (A thread of its own for it could outlive the application's exit.)
  child_.wait();
#else
  platform::reap_in_background(std::move(child_));
#endif
  if (!stream_->exited_delivered) {
    stream_->exited_delivered = true;
    deliver(shell_, window_, {shell::BridgeDelivery::Kind::exited, {}, {}, false, {}, {}});
  }
}

void Sidecar::write_loop() {
  if (!wait_for_gate()) return;
  while (true) {
    std::string line;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) break;
      line = std::move(queue_.front());
      queue_.pop_front();
    }
    auto status = input_ ? input_->write_all(line, &stop_) : platform::IoStatus::failed;
    std::lock_guard lock(queue_mutex_);
    queued_bytes_ -= line.size();
    if (queue_.empty()) overflow_reported_ = false;
    if (status == platform::IoStatus::stopped) break;
    if (status != platform::IoStatus::ok) {
      // The agent has closed its input: later lines could never arrive.
      broken_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    }
  }
  input_.reset();
}

void Sidecar::post_events(std::string entries) {
  if (entries.empty()) return;
  backlog_->wait_below(limits_.max_pending_event_bytes);
  if (stop_.stop_requested()) return;
  const std::size_t cost = entries.size() + kDeliveryOverhead;
  backlog_->add(cost);
  std::shared_ptr<BacklogTicket> ticket(new BacklogTicket{backlog_, cost});
  shell::BridgeDelivery delivery{
      shell::BridgeDelivery::Kind::events, {}, {}, false, std::move(entries), {}};
  delivery.stream_stopped = std::shared_ptr<const std::atomic<bool>>(stream_, &stream_->stopped);
  // The ticket is given back only once the page has run the delivery, or it was dropped:
  // events handed to the web view but not yet run count against the backlog too.
  deliver(shell_, window_, std::move(delivery), [ticket] {});
}

void Sidecar::post_exited() {
  shell_.post([stream = stream_, window = window_] {
    // A stop got there first and has told the page itself.
    if (stream->stopped.load(std::memory_order_acquire) || stream->exited_delivered) return;
    stream->exited_delivered = true;
    shell::BridgeDelivery delivery{shell::BridgeDelivery::Kind::exited, {}, {}, false, {}, {}};
    delivery.stream_stopped = never_stopped();
    if (window) window->deliver_to_bridge(std::move(delivery), {});
  });
}

void Sidecar::output_loop() {
  if (!wait_for_gate() || !output_) return;
  // The lines of one read travel together, as one delivery of several entries.
  std::string entries;
  LineSplitter splitter(
      limits_.max_line_bytes,
      [&](std::string_view line) {
        if (is_blank(line)) return;
        if (!entries.empty()) entries += ',';
        entries += shell::encode_event(line);
      },
      [] {
        write_stderr(
            "zanfo-desktop: uma linha da saída do tarn passou do limite de tamanho e foi "
            "descartada\n");
      });
  char buffer[8192];
  while (!stop_.stop_requested()) {
    auto result = output_->read(buffer, &stop_, platform::Clock::now() + std::chrono::seconds(1));
    if (result.status == platform::IoStatus::timed_out) {
      // Now and then, whether the agent's guard is still there: one that its agent killed could
      // not end what it held, and a helper that left the agent may keep this pipe open for ever.
      // Looking is what has that ended (see platform::Child::wait()).
      child_.wait(platform::Clock::now());
      continue;
    }
    if (result.status != platform::IoStatus::ok) break;
    splitter.feed({buffer, result.bytes});
    post_events(std::move(entries));
    entries.clear();
  }
  if (stop_.stop_requested()) return;
  splitter.finish();
  post_events(std::move(entries));
  output_.reset();
  // The output has ended, but the agent may go on without it: it has exited only once its
  // process has ended.
  if (!child_.wait_until_stopped(stop_)) return;
  post_exited();
}

void Sidecar::error_loop() {
  if (!wait_for_gate() || !errors_) return;
  // Copied as it comes, up to a budget over time: an agent that writes without end must not
  // fill the user's journal. Whole lines are left out, and how much is said once, at the end.
  ByteBudget budget(limits_.error_bytes_per_second, limits_.error_burst_bytes,
                    ByteBudget::Clock::now());
  auto now = ByteBudget::Clock::now();
  std::size_t read_bytes = 0;
  std::size_t copied_bytes = 0;
  bool omitting = false;
  auto omit = [&] {
    if (omitting) return;
    omitting = true;
    write_stderr(
        "zanfo-desktop: o tarn escreve demais na saída de erro; o excesso não será copiado\n");
  };
  // A line longer than the burst could never be copied: it is not held either.
  LineSplitter splitter(
      std::min(limits_.max_line_bytes, limits_.error_burst_bytes),
      [&](std::string_view line) {
        std::string text = "[tarn] " + make_valid_utf8(line) + "\n";
        if (!budget.take(text.size(), now)) return omit();
        write_stderr(text);
        copied_bytes += line.size() + 1;
      },
      omit);
  // After a stop, what the agent had written before it is still copied, up to a bound: a
  // helper that left the agent could keep the pipe full for ever.
  constexpr std::size_t kCopiedAfterStop = 64 * 1024;
  std::size_t after_stop = 0;
  char buffer[8192];
  while (true) {
    auto result = errors_->read(buffer, &stop_);
    if (result.status != platform::IoStatus::ok) break;
    now = ByteBudget::Clock::now();
    read_bytes += result.bytes;
    splitter.feed({buffer, result.bytes});
    if (stop_.stop_requested() && (after_stop += result.bytes) >= kCopiedAfterStop) break;
  }
  splitter.finish();
  errors_.reset();
  if (omitting) {
    // Line ends count as copied with their line; a carriage return before one is not told apart.
    std::size_t left_out = read_bytes > copied_bytes ? read_bytes - copied_bytes : 0;
    write_stderr("zanfo-desktop: " + std::to_string(left_out) +
                 " bytes da saída de erro do tarn não foram copiados\n");
  }
}

}  // namespace zanfo::code_bridge
