// One running agent and its three threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "code_bridge/agent.hpp"
#include "code_bridge/error_output.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

struct EventBacklog;

// Owns the child and the threads that serve it: the writer (so that the UI thread never
// waits for a full input pipe), the output reader (lines to events) and the error reader
// (lines to stderr). The readers only post to the shell's UI-thread queue. stop() has the
// child and everything it started killed without waiting for that, wakes the threads, which
// end at once whatever is still in the pipes (a helper that left the agent could keep them full
// for ever), joins them, drops the output not yet delivered and leaves the reaping to a thread
// of its own. So stopping takes no longer than waking three threads, and no thread outlives its
// Sidecar.
class Sidecar {
 public:
  static std::unique_ptr<Sidecar> start(platform::Child child, shell::Shell& shell,
                                        shell::WindowPtr window, const AgentLimits& limits,
                                        std::string& error);
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // Lets the threads run. Until then the agent's output waits in its pipes, so that the
  // events of a replaced agent all come before those of its successor.
  void open();
  // False when the line was dropped: the agent has not taken what waits for it.
  bool send(std::string line);
  // Starts killing the agent without waiting, to stop several agents at once.
  void terminate();
  // On the UI thread. The page hears of the end here, before anything said after it, unless
  // the agent's exited event has reached the window already.
  void stop();

 private:
  enum class Gate { closed, open, abandoned };

  Sidecar(platform::Child child, shell::Shell& shell, shell::WindowPtr window,
          const AgentLimits& limits);
  bool wait_for_gate();
  void write_loop();
  void output_loop();
  void error_loop();
  // Hands a run of encoded event entries to the page.
  void post_events(std::string entries);
  void post_exited();

  platform::Child child_;
  shell::Shell& shell_;
  shell::WindowPtr window_;
  AgentLimits limits_;
  platform::StopSource stop_;
  std::unique_ptr<platform::PipeWriter> input_;
  std::unique_ptr<platform::PipeReader> output_;
  std::unique_ptr<platform::PipeReader> errors_;
  std::shared_ptr<EventBacklog> backlog_;
  // Shared with deliveries still on their way to the page.
  struct Stream;
  std::shared_ptr<Stream> stream_;

  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  Gate gate_ = Gate::closed;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  bool broken_ = false;
  bool overflow_reported_ = false;

  bool stopped_ = false;
  std::thread writer_;
  std::thread output_reader_;
  std::thread error_reader_;
};

}  // namespace zanfo::code_bridge
