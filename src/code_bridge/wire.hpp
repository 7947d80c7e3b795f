// The wire format between pages and native code: how replies and events are written as
// scripts for a page, and how a page's messages are read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace zanfo::code_bridge {

// The window a message came from: its handle, for scripts, and its label, which keys its agent.
struct WindowContext {
  shell::WindowPtr window;
  std::string label;
};

// The text as a script string literal: its JSON string form, with U+2028 and U+2029 escaped
// as well (they end a line inside older script engines' string literals). Invalid UTF-8 is
// written as U+FFFD.
std::string js_string(std::string_view text);

// No white space, members in ascending byte order of their names, invalid UTF-8 as U+FFFD.
std::string compact_json(const nlohmann::json& value);

std::string reply_script(std::string_view req_id, bool ok, const nlohmann::json& data);
std::string emit_line_script(std::string_view line);
extern const std::string_view kExitedScript;

// Has `script` evaluated in the window's page: at once on the UI thread, otherwise through the
// shell's UI-thread queue, so scripts reach the page in hand-over order either way.
void evaluate_in_page(shell::Shell& shell, const WindowContext& ctx, std::string script);

void reply(shell::Shell& shell, const WindowContext& ctx, std::string_view req_id, bool ok,
           const nlohmann::json& data);

// Parses one JSON text. Nothing for text that is not JSON, and for values nested so deeply
// that writing them back would exhaust the stack.
std::optional<nlohmann::json> parse_json(std::string_view text);

// A text member of a message: its value when it is a JSON string, otherwise the empty text.
std::string text_member(const nlohmann::json& message, const char* name);

}  // namespace zanfo::code_bridge
