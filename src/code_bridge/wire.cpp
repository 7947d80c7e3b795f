/*
 * Carries data both ways between pages and native code. Outgoing, reply writes a value as JSON
 * text, reply_text addresses it to the document that asked, and deliver brings it to the window on
 * the UI thread. Incoming, parse_json mends surrogate escapes before parsing, and text_member
 * reads single fields from the result. The done callback travels with its delivery: deliver calls
 * it when there is no window or the queued delivery was dropped, and otherwise passes it to the
 * window.
 */
#include "code_bridge/wire.hpp"

#include <utility>

namespace zanfo::code_bridge {

namespace {

std::string dump_compact(const nlohmann::json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of a "\uXXXX" escape starting at `at`, or -1.
long escaped_unit(std::string_view text, std::size_t at) {
  // This length check also covers a start beyond the end, so callers may ask about i + 6 without
  // testing it first.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::string(text);
  std::string out;
  // Everything before this offset is already in out. It stays 0 until the first replacement, which
  // is how the end of the function knows that the text is unchanged.
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    // An escape: "\\" and the like are two characters; only "\u" escapes are looked at.
    long unit = escaped_unit(text, i);
    if (unit < 0) {
      // Skips the escaped character, so an escaped quote does not end the string and the second
      // half of an escaped backslash does not begin a new escape.
      ++i;
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      long next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // A pair takes twelve characters, and the loop's own ++i adds the last: a pair at 10
        // continues at 22.
        i += 11;  // a proper pair stays as it is
        continue;
      }
    }
    // Only this one escape is replaced; whatever follows a lone high half is examined on its own
    // in the next round.
    if (high || low) {
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      copied = i + 6;
    }
    i += 5;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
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
  // The task is mutable so that it can move the delivery and done out of its captures.
  shell.post([window, delivery = std::move(delivery), done = std::move(done)]() mutable {
    // Output of an agent stopped while this waited in the queue goes no further.
    if (delivery.dropped()) {
      if (done) done();
      return;
    }
    window->deliver_to_bridge(std::move(delivery), std::move(done));
  });
}

void reply(shell::Shell& shell, const WindowContext& ctx, std::string_view req_id, bool ok,
           const nlohmann::json& data) {
  reply_text(shell, ctx, req_id, ok, compact_json(data));
}

void reply_text(shell::Shell& shell, const WindowContext& ctx, std::string_view req_id, bool ok,
                std::string data_json, std::string member, std::vector<std::string> pieces) {
  shell::BridgeDelivery delivery{shell::BridgeDelivery::Kind::reply,
                                 ctx.document,
                                 std::string(req_id),
                                 ok,
                                 std::move(data_json),
                                 {},
                                 std::move(member),
                                 std::move(pieces)};
  deliver(shell, ctx.window, std::move(delivery));
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  // The parser would take a NUL for the end of the text and ignore what follows.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  bool too_deep = false;
  nlohmann::json::parser_callback_t watch_depth = [&](int depth, nlohmann::json::parse_event_t,
                                                      nlohmann::json&) {
    if (depth > kMaxJsonDepth) too_deep = true;
    return true;
  };
  std::string fixed = replace_lone_surrogates(text);
  // The final false makes a syntax error yield a discarded value instead of an exception.
  auto value = nlohmann::json::parse(fixed.begin(), fixed.end(), watch_depth, false);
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
