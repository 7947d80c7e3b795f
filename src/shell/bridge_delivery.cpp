/*
 * Turns deliveries into the JSON array entries that the page's relay reads, and cuts long arrays
 * into pieces of bounded size. Texts go through json_text for quoting, while data that is already
 * JSON is spliced in unchanged, so its validity rests on whoever produced it.
 */
#include "shell/bridge_delivery.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zanfo::shell {
std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encode_event(std::string_view line) {
  return "[\"e\"," + json_text(line) + "]";
}

std::string encode_delivery(const BridgeDelivery& d) {
  using Kind = BridgeDelivery::Kind;
  switch (d.kind) {
    case Kind::reply: {
      // The data is already compact JSON; it is spliced in, not parsed and written again.
      std::string entry = "[\"r\"," + json_text(d.document) + "," + json_text(d.req_id) +
                          (d.ok ? ",true," : ",false,");
      // An empty payload would leave nothing after the last comma and make the entry invalid JSON.
      entry += d.payload.empty() ? "null" : d.payload;
      if (!d.pieces.empty()) entry += "," + json_text(d.member);
      entry += "]";
      return entry;
    }
    case Kind::event:
      return encode_event(d.payload);
    case Kind::events:
      return d.payload;
    case Kind::exited:
      return "[\"x\"]";
    case Kind::pasted_image:
      return "[\"p\"," + json_text(d.document) + "," + json_text(d.payload) + "]";
  }
  return "[\"x\"]";
}

std::string reply_piece_head(const BridgeDelivery& reply) {
  return "[\"a\"," + json_text(reply.document) + "," + json_text(reply.req_id) + ",";
}

std::string encode_reply_piece(const BridgeDelivery& reply, std::string_view piece) {
  std::string entry = reply_piece_head(reply);
  entry += piece;
  entry += "]";
  return entry;
}

void ReplyPieces::add(std::string_view item) {
  // The 1 is the comma; the closing bracket is not counted. With a limit of 10 and items of 4
  // bytes, two items fill the piece to exactly 10, and a third would make 15, so the piece is
  // closed at 11 bytes.
  if (!open_.empty() && open_.size() + item.size() + 1 > piece_bytes_) {
    open_ += ']';
    done_.push_back(std::move(open_));
    // A moved-from string has no guaranteed content, and the test below relies on it being empty.
    open_.clear();
  }
  if (open_.empty()) {
    // One allocation a piece, as long as pieces are of the usual size.
    open_.reserve(std::min(piece_bytes_, kReplyPieceBytes) + 1);
    open_ += '[';
  } else {
    open_ += ',';
  }
  open_ += item;
}

std::vector<std::string> ReplyPieces::take() {
  // Without any items no piece is made, not even an empty array.
  if (!open_.empty()) {
    open_ += ']';
    done_.push_back(std::move(open_));
    open_.clear();
  }
  auto pieces = std::move(done_);
  done_.clear();
  return pieces;
}

}  // namespace zanfo::shell
