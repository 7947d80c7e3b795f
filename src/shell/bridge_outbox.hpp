// What a window has to hand its page's code bridge, batched: every turn of the loop the queued
// replies and events go over as one JSON text, at most one batch in flight at a time and each
// bounded in bytes, so that however fast an agent prints, a turn stays short, input and drawing
// go first, and the web process never piles up work it has not run. Engine-independent: each
// backend hands it its own way to the page and its loop's timers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge_delivery.hpp"
#include "shell/timers.hpp"

namespace zanfo::shell {

class BridgeOutbox {
 public:
  // One hand-over: the entries as one JSON array text, the documents its replies and images
  // are for, and whether it holds an image (so the relay need not read a batch that is all its
  // own).
  struct Batch {
    std::string text;
    std::vector<std::string> documents;
    bool images = false;
    // Every entry is for a named document (no agent events).
    bool only_addressed = true;
  };
  // Hands a batch to the page; `finished` runs once the page has run it or it was dropped.
  using Send = std::function<void(Batch batch, std::function<void()> finished)>;

  // A batch becomes several copies in the web process (the text in the relay's world, its
  // copy in the page's, the parsed entries): at 256 KiB the page's garbage stays small enough
  // that its peak memory hardly depends on how long a flood lasts, and a batch still carries a
  // thousand lines.
  // `timers` outlives the outbox.
  BridgeOutbox(Timers& timers, Send send, std::size_t max_batch_bytes = 1 << 18);
  ~BridgeOutbox();
  BridgeOutbox(const BridgeOutbox&) = delete;
  BridgeOutbox& operator=(const BridgeOutbox&) = delete;

  // A reply's pieces are kept as they come, not copied.
  void add(BridgeDelivery delivery, std::function<void()> done);
  // Drops everything queued (the window is gone); each `done` still runs.
  void drop_all();
  // The page's document was replaced or its process ended: the batch on its way may never be
  // finished (a document kept in the back/forward cache, a swapped or dead process), so it
  // counts as done now, and whatever it reports later is ignored. The next batch goes at once.
  void document_replaced();

 private:
  struct Entry {
    std::string text;
    // A piece of a reply: its items, which follow `text` (the entry's head) and a ']'.
    std::string piece;
    std::string document;  // replies and images: the document it is for
    bool image = false;
    std::function<void()> done;
    // Agent output: set once its agent was stopped or replaced; it is dropped then.
    std::shared_ptr<const std::atomic<bool>> stream_stopped;
    std::size_t size() const { return text.size() + (piece.empty() ? 0 : piece.size() + 1); }
    bool dropped() const {
      return stream_stopped && stream_stopped->load(std::memory_order_acquire);
    }
  };
  void schedule();
  // `first_only`: a batch of what goes first alone, which may travel as a message's answer.
  void send_next(bool first_only = false);
  // The batch `serial` is done, by its completion, a replaced document or the time limit.
  void finish_in_flight(std::uint64_t serial);

  Timers& timers_;
  Send send_;
  std::size_t max_batch_bytes_;
  // Replies, images and the last word of a stopped agent go before agent output, so that an
  // answer the page waits for never queues behind an agent's backlog.
  std::deque<Entry> first_;
  // Agent output, in the order the agents printed it.
  std::deque<Entry> output_;
  Timers::Id source_ = 0;
  bool in_flight_ = false;
  // Which batch is on its way, and the dones it carries until it is finished.
  std::uint64_t in_flight_serial_ = 0;
  std::vector<std::function<void()>> in_flight_dones_;
  Timers::Id in_flight_timer_ = 0;
  // Outlives nothing: a batch finishing after the outbox is gone finds it expired.
  std::shared_ptr<BridgeOutbox*> alive_;
};

}  // namespace zanfo::shell
