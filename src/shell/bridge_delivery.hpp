// What native code hands a page's code bridge: replies, agent events and pasted images, carried
// as data. A backend batches them into one hand-over per turn of its loop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // reply: a long array of the data, apart. `pieces` are its items in order, each piece a JSON
  // array of a bounded size, and `member` names it; in `payload` that member holds only what
  // comes after them. The page takes each piece in a task of its own and puts the array back
  // before the reply settles the request, so that no task parses a large answer at once.
  std::string member = {};
  std::vector<std::string> pieces = {};

  bool dropped() const { return stream_stopped && stream_stopped->load(std::memory_order_acquire); }
};

// About how large a piece of a reply's long array is made (see BridgeDelivery::pieces).
inline constexpr std::size_t kReplyPieceBytes = 64 * 1024;

// One entry of a batch as the page's relay reads it: ["r",document,reqId,ok,data],
// ["e",line], ["x"] or ["p",document,base64] (events: several ["e",line] joined by commas); a
// reply with pieces is ["r",document,reqId,ok,data,member], after its pieces. Always valid UTF-8
// JSON; nothing else is ever in it, so a batch is the entries joined by commas inside brackets.
std::string encode_delivery(const BridgeDelivery& delivery);

// One piece of a reply's long array as its entry, ["a",document,reqId,items]: it goes before the
// reply, to the same document. The head is the entry up to its items, which a backend may keep
// apart from the piece rather than copy the piece into it; the entry closes with ']'.
std::string encode_reply_piece(const BridgeDelivery& reply, std::string_view piece);
std::string reply_piece_head(const BridgeDelivery& reply);

// Collects a long array's items, each already compact JSON, into pieces of about
// kReplyPieceBytes (an item larger than that makes a piece alone).
class ReplyPieces {
 public:
  explicit ReplyPieces(std::size_t piece_bytes = kReplyPieceBytes) : piece_bytes_(piece_bytes) {}
  void add(std::string_view item);
  // The pieces, in order; the collector is empty again.
  std::vector<std::string> take();

 private:
  std::size_t piece_bytes_;
  std::string open_;
  std::vector<std::string> done_;
};

// One agent line as its entry, ["e",line], without a delivery to hold it: the agent's reader
// writes each line of a read this way.
std::string encode_event(std::string_view line);

// A text as a JSON string (and so as a script string literal): invalid UTF-8 as U+FFFD.
std::string json_text(std::string_view text);

}  // namespace zanfo::shell
