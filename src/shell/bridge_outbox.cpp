#include "shell/bridge_outbox.hpp"

#include <algorithm>

namespace zanfo::shell {
namespace {

// A batch still on its way after this long counts as done: WebKit may never report one whose
// document has gone, and nothing may hold later deliveries back for ever. One that arrives late
// still runs in its turn; only the bound on what is in flight loosens meanwhile.
constexpr std::chrono::milliseconds kInFlightLimit{2000};

}  // namespace

BridgeOutbox::BridgeOutbox(Timers& timers, Send send, std::size_t max_batch_bytes)
    : timers_(timers),
      send_(std::move(send)),
      max_batch_bytes_(max_batch_bytes),
      alive_(std::make_shared<BridgeOutbox*>(this)) {}

BridgeOutbox::~BridgeOutbox() {
  drop_all();
  if (in_flight_) finish_in_flight(in_flight_serial_);
}

void BridgeOutbox::add(BridgeDelivery delivery, std::function<void()> done) {
  Entry entry{{},
              {},
              {},
              delivery.kind == BridgeDelivery::Kind::pasted_image,
              std::move(done),
              delivery.stream_stopped};
  if (entry.dropped()) {
    if (entry.done) entry.done();
    return;
  }
  const bool reply = delivery.kind == BridgeDelivery::Kind::reply;
  const bool addressed = reply || delivery.kind == BridgeDelivery::Kind::pasted_image;
  if (addressed) entry.document = delivery.document;
  const bool output = static_cast<bool>(delivery.stream_stopped);
  const bool alone = first_.empty();
  entry.text = encode_delivery(delivery);
  // A reply's pieces go ahead of it, each an entry of its own, so that batches stay bounded
  // whatever the size of the answer; its `done` runs with the reply itself.
  if (reply && !delivery.pieces.empty()) {
    const std::string head = reply_piece_head(delivery);
    for (auto& piece : delivery.pieces) {
      first_.push_back({head, std::move(piece), delivery.document, false, {}, {}});
    }
  }
  (output ? output_ : first_).push_back(std::move(entry));
  // A reply the page waits for goes at once when nothing is on its way; everything else waits
  // for the end of the turn, to travel together.
  if (reply && !in_flight_ && alone) {
    if (source_) timers_.cancel(source_);
    source_ = 0;
    send_next(true);
    schedule();
    return;
  }
  schedule();
}

void BridgeOutbox::drop_all() {
  if (source_) timers_.cancel(source_);
  source_ = 0;
  for (auto* queue : {&first_, &output_}) {
    auto dropped = std::move(*queue);
    queue->clear();
    for (auto& entry : dropped) {
      if (entry.done) entry.done();
    }
  }
}

void BridgeOutbox::document_replaced() {
  if (in_flight_) finish_in_flight(in_flight_serial_);
}

void BridgeOutbox::schedule() {
  if (source_ || in_flight_ || (first_.empty() && output_.empty())) return;
  // Idle priority, after the UI queue's own turn has queued what it had: one batch carries all
  // of it, and input and drawing still go first.
  source_ = timers_.soon([this] {
    source_ = 0;
    send_next();
  });
}

void BridgeOutbox::send_next(bool first_only) {
  if (in_flight_) return;
  Batch batch{"[", {}, false, true};
  std::vector<std::function<void()>> dones;
  // Whole entries only; one entry larger than the bound still goes, alone.
  auto take = [&](std::deque<Entry>& queue) {
    while (!queue.empty() &&
           (dones.empty() || batch.text.size() + queue.front().size() < max_batch_bytes_)) {
      Entry entry = std::move(queue.front());
      queue.pop_front();
      if (entry.dropped()) {
        if (entry.done) entry.done();
        continue;
      }
      if (batch.text.size() > 1) batch.text += ',';
      batch.text += entry.text;
      if (!entry.piece.empty()) {
        batch.text += entry.piece;
        batch.text += ']';
      }
      auto& documents = batch.documents;
      if (entry.document.empty()) batch.only_addressed = false;
      if (!entry.document.empty() &&
          std::find(documents.begin(), documents.end(), entry.document) == documents.end()) {
        documents.push_back(entry.document);
      }
      batch.images = batch.images || entry.image;
      dones.push_back(std::move(entry.done));
    }
  };
  take(first_);
  // Agent output never passes a reply (or a piece of one) that did not fit.
  if (!first_only && first_.empty()) take(output_);
  if (dones.empty()) return;
  batch.text += ']';
  in_flight_ = true;
  const std::uint64_t serial = ++in_flight_serial_;
  in_flight_dones_ = std::move(dones);
  in_flight_timer_ = timers_.after(kInFlightLimit, [this] {
    in_flight_timer_ = 0;
    finish_in_flight(in_flight_serial_);
  });
  send_(std::move(batch), [alive = std::weak_ptr<BridgeOutbox*>(alive_), serial]() {
    if (auto self = alive.lock()) (*self)->finish_in_flight(serial);
  });
}

void BridgeOutbox::finish_in_flight(std::uint64_t serial) {
  // A completion of a batch that was already counted as done (late, after a navigation).
  if (!in_flight_ || serial != in_flight_serial_) return;
  in_flight_ = false;
  if (in_flight_timer_) timers_.cancel(in_flight_timer_);
  in_flight_timer_ = 0;
  auto dones = std::move(in_flight_dones_);
  in_flight_dones_.clear();
  for (const auto& done : dones) {
    if (done) done();
  }
  schedule();
}

}  // namespace zanfo::shell
