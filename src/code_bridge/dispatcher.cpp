/*
 * Turns the text a page posts into one handler call, chosen by exact comparison of its action. The
 * text is parsed once, and the action and request id are read before routing, so each answering
 * handler gets the id its reply must carry. Notifications are handled here and take no id, since
 * they send no answer.
 */
#include "code_bridge/dispatcher.hpp"

#include <algorithm>

#include "code_bridge/bindings.hpp"
#include "code_bridge/folder_queries.hpp"
#include "code_bridge/text.hpp"

namespace zanfo::code_bridge {

const std::string_view kUnknownAction = "ação desconhecida";

namespace {

// Notification servers read markup in the body; angle brackets become spaces so that a text
// from a page is always shown as plain text and keeps its length.
std::string without_angle_brackets(std::string text) {
  // Replacing byte by byte is sound in UTF-8, where neither bracket occurs inside a longer
  // character: "a<b>c" becomes "a b c", still five bytes.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '<' || c == '>'; }, ' ');
  return text;
}

}  // namespace

void handle_notify(shell::Shell& shell, const WindowContext& ctx, const nlohmann::json& message) {
  std::string title = "Zanfo";
  auto it = message.find("title");
  // A missing or non-string title keeps the default; an empty string replaces it.
  if (it != message.end() && it->is_string()) title = it->get<std::string>();
  std::string body = text_member(message, "body");
  if (trim_space(body).empty()) return;
  shell.notify(without_angle_brackets(std::move(title)), without_angle_brackets(std::move(body)),
               ctx.label);
}

void handle_page_message(shell::Shell& shell, Sidecars& sidecars, Workers& workers,
                         const WindowContext& ctx, std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return;
  const nlohmann::json& message = *parsed;
  std::string action = text_member(message, "action");
  std::string req_id = text_member(message, "reqId");

  if (action == "spawn") return handle_spawn(shell, sidecars, ctx, req_id, message);
  if (action == "send") return handle_send(shell, sidecars, ctx, req_id, message);
  if (action == "kill") return handle_kill(shell, sidecars, ctx, req_id);
  if (action == "pickFolder") return handle_pick_folder(shell, ctx, req_id);
  // Both binding actions share the workers' ordered lane, so a get posted after a set reads the
  // file once that set has finished.
  if (action == "getBinding") return handle_get_binding(shell, workers, ctx, req_id, message);
  if (action == "setBinding") return handle_set_binding(shell, workers, ctx, req_id, message);
  if (action == "gitStatus") return handle_git_status(workers, ctx, req_id, message);
  if (action == "listTree") return handle_list_tree(workers, ctx, req_id, message);
  if (action == "notify") return handle_notify(shell, ctx, message);
  // Matching is case-sensitive, so "Spawn" ends here.
  reply(shell, ctx, req_id, false, {{"error", std::string(kUnknownAction)}});
}

}  // namespace zanfo::code_bridge
