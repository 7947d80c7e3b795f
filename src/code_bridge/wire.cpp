#include "code_bridge/wire.hpp"

#include <utility>

namespace zanfo::code_bridge {

namespace {

constexpr int kMaxDepth = 512;

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out = dump_compact(nlohmann::json(std::string(text)));
  replace_all(out, "\u2028", "\\u2028");
  replace_all(out, "\u2029", "\\u2029");
  return out;
}

std::string compact_json(const nlohmann::json& value) {
  return dump_compact(value);
}

void deliver(shell::Shell& shell, const shell::WindowPtr& window, shell::BridgeDelivery delivery,
             std::function<void()> done) {
  if (!window) {
    if (done) done();
    return;
  }
  if (shell.on_ui_thread()) {
    window->deliver_to_bridge(std::move(delivery), std::move(done));
    return;
  }
  shell.post([window, delivery = std::move(delivery), done = std::move(done)]() mutable {
    window->deliver_to_bridge(std::move(delivery), std::move(done));
  });
}

void reply(shell::Shell& shell, const WindowContext& ctx, std::string_view req_id, bool ok,
           const nlohmann::json& data) {
  shell::BridgeDelivery delivery{shell::BridgeDelivery::Kind::reply, ctx.document,
                                 std::string(req_id), ok, compact_json(data)};
  deliver(shell, ctx.window, std::move(delivery));
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  bool too_deep = false;
  nlohmann::json::parser_callback_t watch_depth = [&](int depth, nlohmann::json::parse_event_t,
                                                      nlohmann::json&) {
    if (depth > kMaxDepth) too_deep = true;
    return true;
  };
  auto value = nlohmann::json::parse(text.begin(), text.end(), watch_depth, false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

std::string text_member(const nlohmann::json& message, const char* name) {
  if (!message.is_object()) return {};
  auto it = message.find(name);
  if (it == message.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace zanfo::code_bridge
