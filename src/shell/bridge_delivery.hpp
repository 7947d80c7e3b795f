// What native code hands a page's code bridge: replies, agent events and pasted images, carried
// as data. A backend batches them into one hand-over per turn of its loop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace zanfo::shell {

struct BridgeDelivery {
  // events: several agent lines at once, `payload` already their entries joined by commas.
  enum class Kind { reply, event, events, exited, pasted_image };
  Kind kind = Kind::event;
  // reply, pasted_image: the token of the document it is for; every other document drops it.
  std::string document;
  std::string req_id;  // reply
  bool ok = false;     // reply
  // reply: the data as compact JSON; event: the agent's line as printed; pasted_image: the
  // image's PNG bytes in Base64.
  std::string payload;
  // Agent output (events and the exited event of an agent that ended by itself): the flag its
  // agent sets once it has been stopped or replaced, after which such deliveries are dropped
  // wherever they are still waiting. They keep their order among themselves, and everything
  // without it (replies, images) goes before them. Null for everything else.
  std::shared_ptr<const std::atomic<bool>> stream_stopped;

  bool dropped() const { return stream_stopped && stream_stopped->load(std::memory_order_acquire); }
};

// One entry of a batch as the page's relay reads it: ["r",document,reqId,ok,data],
// ["e",line], ["x"] or ["p",document,base64] (events: several ["e",line] joined by commas). Always
// valid UTF-8 JSON; nothing else is ever in it, so a batch is the entries joined by commas inside
// brackets.
std::string encode_delivery(const BridgeDelivery& delivery);

// One agent line as its entry, ["e",line], without a delivery to hold it: the agent's reader
// writes each line of a read this way.
std::string encode_event(std::string_view line);

// A text as a JSON string (and so as a script string literal): invalid UTF-8 as U+FFFD.
std::string json_text(std::string_view text);

}  // namespace zanfo::shell
