// What a window has to hand its page's code bridge, batched: every turn of the loop the queued
// replies and events go over as one JSON text, at most one batch in flight at a time and each
// bounded in bytes, so that however fast an agent prints, a turn stays short, input and drawing
// go first, and the web process never piles up work it has not run.
#pragma once

#include <glib.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge_delivery.hpp"

namespace zanfo::shell::gtk {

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
  explicit BridgeOutbox(Send send, std::size_t max_batch_bytes = 1 << 18);
  ~BridgeOutbox();
  BridgeOutbox(const BridgeOutbox&) = delete;
  BridgeOutbox& operator=(const BridgeOutbox&) = delete;

  void add(const BridgeDelivery& delivery, std::function<void()> done);
  // Drops everything queued (the window is gone); each `done` still runs.
  void drop_all();

 private:
  struct Entry {
    std::string text;
    std::string document;  // replies and images: the document it is for
    bool image = false;
    std::function<void()> done;
  };
  void schedule();
  void send_next();

  Send send_;
  std::size_t max_batch_bytes_;
  std::deque<Entry> queue_;
  guint source_ = 0;
  bool in_flight_ = false;
  // Outlives nothing: a batch finishing after the outbox is gone finds it expired.
  std::shared_ptr<BridgeOutbox*> alive_;
};

}  // namespace zanfo::shell::gtk
