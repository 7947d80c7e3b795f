// The wire format between pages and native code: how replies and events are written as
// scripts for a page, and how a page's messages are read.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace zanfo::code_bridge {

// The window a message came from: its handle, for replies, its label, which keys its agent, and
// the token of the document that sent it, which its replies name.
struct WindowContext {
  WindowContext(shell::WindowPtr window, std::string label, std::string document = {})
      : window(std::move(window)), label(std::move(label)), document(std::move(document)) {}

  shell::WindowPtr window;
  std::string label;
  std::string document;
};

// No white space, members in ascending byte order of their names, invalid UTF-8 as U+FFFD.
std::string compact_json(const nlohmann::json& value);

// Hands a delivery to the window's page: at once on the UI thread, otherwise through the
// shell's UI-thread queue, so deliveries reach the page in hand-over order either way.
void deliver(shell::Shell& shell, const shell::WindowPtr& window, shell::BridgeDelivery delivery,
             std::function<void()> done = {});

// Answers the request `req_id` of the document that sent it.
void reply(shell::Shell& shell, const WindowContext& ctx, std::string_view req_id, bool ok,
           const nlohmann::json& data);
// The same with the data already written as compact JSON (see compact_json()), and its long
// array `member`, if any, apart in `pieces` (see shell::BridgeDelivery::pieces).
void reply_text(shell::Shell& shell, const WindowContext& ctx, std::string_view req_id, bool ok,
                std::string data_json, std::string member = {},
                std::vector<std::string> pieces = {});

// The JSON text with every lone UTF-16 surrogate escape in its strings (a high one without its
// low half, a low one alone, as a text cut in the middle of an emoji has) written as "\ufffd".
// Such text is grammatical JSON, which the parser would otherwise refuse whole.
std::string replace_lone_surrogates(std::string_view text);

// How deeply JSON read from outside may nest.
inline constexpr int kMaxJsonDepth = 512;

// Parses one JSON text, lone surrogates read as U+FFFD. Nothing for text that is not JSON, and for
// values nested so deeply that writing them back would exhaust the stack.
std::optional<nlohmann::json> parse_json(std::string_view text);

// A text member of a message: its value when it is a JSON string, otherwise the empty text.
std::string text_member(const nlohmann::json& message, const char* name);

}  // namespace zanfo::code_bridge
