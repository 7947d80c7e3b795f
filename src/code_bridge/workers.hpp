// Work for a page that may wait on the disk, git or another program runs here, never on the UI
// thread; each answer comes back through the shell's one UI queue and is replied from there.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "code_bridge/wire.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

// What a request is answered with: the success flag and the data object, or the data already
// written as compact JSON text (then `data` is not read). Either way the worker writes the text
// and frees what it built, so the UI thread only hands a text over.
struct Answer {
  Answer() = default;
  Answer(bool success, nlohmann::json value) : ok(success), data(std::move(value)) {}
  bool ok = true;
  nlohmann::json data;
  std::string text;
  // A long array of the data that goes apart, in pieces (see shell::BridgeDelivery::pieces).
  std::string member;
  std::vector<std::string> pieces;
};

// The answer with the array `member` of its data written apart in pieces when it takes more
// than one piece, and the rest of the data as its text; otherwise the answer as it was.
Answer in_pieces(Answer answer, const char* member,
                 std::size_t piece_bytes = shell::kReplyPieceBytes);

// Two lanes of worker threads. Queries (git, listings) run side by side; work on one file
// (the bindings) runs on one thread in the order it was asked for, so a read after a write
// sees it. Every member is called on the UI thread.
class Workers {
 public:
  // Given the stop source of its request: a job should end soon once it is requested.
  using Job = std::function<Answer(const platform::StopSource& stop)>;

  explicit Workers(shell::Shell& shell, std::size_t query_threads = 4);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void query(const WindowContext& ctx, std::string req_id, Job job);
  void in_order(const WindowContext& ctx, std::string req_id, Job job);

  // The window is gone: its waiting queries are dropped, its running ones are stopped (a git
  // is killed), and nothing more is answered to it. Ordered work still runs to its end, so
  // that a binding the page stored is not lost, but is not answered either.
  void abandon(const std::string& label);

  // Application exit: queries are stopped, ordered work is finished, every thread is joined.
  void stop();

 private:
  struct Task;
  class Lane;
  // Work handed to a lane and not yet back on the UI thread; used on the UI thread only.
  using InFlight = std::vector<std::shared_ptr<Task>>;
  void submit(Lane& lane, const WindowContext& ctx, std::string req_id, Job job, bool droppable);

  std::shared_ptr<InFlight> in_flight_;
  // One stop source per window for its queries (a stop source holds two descriptors): queued
  // work holds none of its own, however much a page asks for at once.
  std::map<std::string, std::shared_ptr<platform::StopSource>> window_stops_;
  std::unique_ptr<Lane> queries_;
  std::unique_ptr<Lane> ordered_;
};

}  // namespace zanfo::code_bridge
