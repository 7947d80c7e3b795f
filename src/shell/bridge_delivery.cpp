#include "shell/bridge_delivery.hpp"

#include <nlohmann/json.hpp>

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
      entry += d.payload.empty() ? "null" : d.payload;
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

}  // namespace zanfo::shell
