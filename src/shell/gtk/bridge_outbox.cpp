#include "shell/gtk/bridge_outbox.hpp"

#include <algorithm>

namespace zanfo::shell::gtk {

BridgeOutbox::BridgeOutbox(Send send, std::size_t max_batch_bytes)
    : send_(std::move(send)),
      max_batch_bytes_(max_batch_bytes),
      alive_(std::make_shared<BridgeOutbox*>(this)) {}

BridgeOutbox::~BridgeOutbox() {
  drop_all();
}

void BridgeOutbox::add(const BridgeDelivery& delivery, std::function<void()> done) {
  const bool addressed = delivery.kind == BridgeDelivery::Kind::reply ||
                         delivery.kind == BridgeDelivery::Kind::pasted_image;
  queue_.push_back({encode_delivery(delivery), addressed ? delivery.document : std::string(),
                    delivery.kind == BridgeDelivery::Kind::pasted_image, std::move(done)});
  // A reply the page waits for goes at once when nothing is on its way; everything else waits
  // for the end of the turn, to travel together.
  if (delivery.kind == BridgeDelivery::Kind::reply && !in_flight_ && queue_.size() == 1) {
    if (source_) g_source_remove(source_);
    source_ = 0;
    send_next();
    return;
  }
  schedule();
}

void BridgeOutbox::drop_all() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  auto dropped = std::move(queue_);
  queue_.clear();
  for (auto& entry : dropped) {
    if (entry.done) entry.done();
  }
}

void BridgeOutbox::schedule() {
  if (source_ || in_flight_ || queue_.empty()) return;
  // Idle priority, after the UI queue's own turn has queued what it had: one batch carries all
  // of it, and input and drawing still go first.
  source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<BridgeOutbox*>(data);
        self->source_ = 0;
        self->send_next();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void BridgeOutbox::send_next() {
  if (queue_.empty() || in_flight_) return;
  Batch batch{"[", {}, false, true};
  std::vector<std::function<void()>> dones;
  // Whole entries only; one entry larger than the bound still goes, alone.
  while (!queue_.empty() &&
         (dones.empty() || batch.text.size() + queue_.front().text.size() < max_batch_bytes_)) {
    if (batch.text.size() > 1) batch.text += ',';
    batch.text += queue_.front().text;
    const auto& document = queue_.front().document;
    auto& documents = batch.documents;
    if (document.empty()) batch.only_addressed = false;
    if (!document.empty() &&
        std::find(documents.begin(), documents.end(), document) == documents.end()) {
      documents.push_back(document);
    }
    batch.images = batch.images || queue_.front().image;
    dones.push_back(std::move(queue_.front().done));
    queue_.pop_front();
  }
  batch.text += ']';
  in_flight_ = true;
  send_(std::move(batch),
        [alive = std::weak_ptr<BridgeOutbox*>(alive_), dones = std::move(dones)]() {
          for (const auto& done : dones) {
            if (done) done();
          }
          if (auto self = alive.lock()) {
            (*self)->in_flight_ = false;
            (*self)->schedule();
          }
        });
}

}  // namespace zanfo::shell::gtk
