#include "code_bridge/error_output.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zanfo::code_bridge {

namespace {

// What may wait for a stream that takes nothing: enough for every message of a busy moment,
// little enough to be nothing beside the rest of the program.
constexpr std::size_t kQueuedBytes = std::size_t{1} << 20;

struct Sink {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<std::string> queue;
  // Bytes queued or being written.
  std::size_t pending = 0;
  std::size_t omitted = 0;
  bool started = false;
};

// Never destroyed: the writer may still be blocked in a write when the program ends, and its
// state must outlive it.
Sink& sink() {
  static Sink* const instance = new Sink;
  return *instance;
}

void write_all(std::string_view text) {
#ifdef _WIN32
  // The descriptor, not the C library's stream: the stream's lock, held across a blocked write,
  // would hold up the program's exit, which flushes every stream.
  while (!text.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 20));
    int n = ::_write(2, text.data(), chunk);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
#else
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDERR_FILENO, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    return;  // closed or failing: what is left goes nowhere
  }
#endif
}

void writer_loop(Sink& s) {
#ifndef _WIN32
  // A reader that has gone away is a failed write here, not a signal that ends the program; and
  // no handler of the application runs on this thread.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
#endif
  std::unique_lock lock(s.mutex);
  while (true) {
    s.wake.wait(lock, [&] { return !s.queue.empty(); });
    std::string text = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    write_all(text);
    lock.lock();
    s.pending -= text.size();
    if (s.pending == 0) s.drained.notify_all();
  }
}

}  // namespace

void write_stderr(std::string_view text) {
  Sink& s = sink();
  std::unique_lock lock(s.mutex);
  if (!s.started) {
    try {
      std::thread(writer_loop, std::ref(s)).detach();
      s.started = true;
    } catch (const std::system_error&) {
      // No thread to be had: this message is written here, and the next one tries again.
      lock.unlock();
      write_all(text);
      return;
    }
  }
  if (s.omitted > 0) {
    std::string note = "zanfo-desktop: " + std::to_string(s.omitted) +
                       " bytes de mensagens foram omitidos: a saída de erro não estava sendo "
                       "lida\n";
    if (s.pending + note.size() + text.size() > kQueuedBytes) {
      s.omitted += text.size();
      return;
    }
    s.omitted = 0;
    s.pending += note.size();
    s.queue.push_back(std::move(note));
  } else if (s.pending + text.size() > kQueuedBytes) {
    s.omitted += text.size();
    return;
  }
  s.pending += text.size();
  s.queue.emplace_back(text);
  lock.unlock();
  s.wake.notify_one();
}

bool flush_stderr(std::chrono::milliseconds limit) {
  Sink& s = sink();
  std::unique_lock lock(s.mutex);
  return s.drained.wait_for(lock, limit, [&] { return s.pending == 0; });
}

}  // namespace zanfo::code_bridge
