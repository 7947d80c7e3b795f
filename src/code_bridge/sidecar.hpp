// One running agent and its three threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "code_bridge/agent.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

struct EventBacklog;

// Owns the child and the threads that serve it: the writer (so that the UI thread never
// waits for a full input pipe), the output reader (lines to events) and the error reader
// (lines to stderr). The readers only post to the shell's UI-thread queue. stop() kills the
// child's whole process group, reaps it, wakes the threads, lets the readers drain what is
// already in the pipes and joins them all, so no thread outlives its Sidecar.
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
  void send(std::string line);
  // Starts killing the process group without waiting, to stop several agents at once.
  void terminate();
  void stop();

 private:
  enum class Gate { closed, open, abandoned };

  Sidecar(platform::Child child, shell::Shell& shell, shell::WindowPtr window,
          const AgentLimits& limits);
  bool wait_for_gate();
  void write_loop();
  void output_loop();
  void error_loop();
  void post_event(std::string line);

  platform::Child child_;
  shell::Shell& shell_;
  shell::WindowPtr window_;
  AgentLimits limits_;
  platform::StopSource stop_;
  std::unique_ptr<platform::PipeWriter> input_;
  std::unique_ptr<platform::PipeReader> output_;
  std::unique_ptr<platform::PipeReader> errors_;
  std::shared_ptr<EventBacklog> backlog_;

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

// One message on the application's standard error, written in one piece.
void write_stderr(std::string_view text);

}  // namespace zanfo::code_bridge
