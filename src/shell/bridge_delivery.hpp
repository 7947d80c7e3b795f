// What native code hands a page's code bridge: replies, agent events and pasted images, carried
// as data. A backend batches them into one hand-over per turn of its loop.
#pragma once

#include <string>
#include <string_view>

namespace zanfo::shell {

struct BridgeDelivery {
  enum class Kind { reply, event, exited, pasted_image };
  Kind kind = Kind::event;
  // reply, pasted_image: the token of the document it is for; every other document drops it.
  std::string document;
  std::string req_id;  // reply
  bool ok = false;     // reply
  // reply: the data as compact JSON; event: the agent's line as printed; pasted_image: the
  // image's PNG bytes in Base64.
  std::string payload;
};

// One entry of a batch as the page's relay reads it: ["r",document,reqId,ok,data],
// ["e",line], ["x"] or ["p",document,base64]. Always valid UTF-8 JSON; nothing else is ever
// in it, so a batch is the entries joined by commas inside brackets.
std::string encode_delivery(const BridgeDelivery& delivery);

// A text as a JSON string (and so as a script string literal): invalid UTF-8 as U+FFFD.
std::string json_text(std::string_view text);

}  // namespace zanfo::shell
