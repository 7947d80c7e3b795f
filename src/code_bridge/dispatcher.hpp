// The native end of the page-to-native bridge: decodes a page's message and routes it by its
// action to the handler that answers it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "code_bridge/agent.hpp"
#include "code_bridge/wire.hpp"
#include "code_bridge/workers.hpp"
#include "shell/shell.hpp"

namespace zanfo::code_bridge {

extern const std::string_view kUnknownAction;

// Called on the UI thread for every non-empty text a window's page posts. Text that is not
// JSON is ignored; everything else is answered through reply(), except "notify".
void handle_page_message(shell::Shell& shell, Sidecars& sidecars, Workers& workers,
                         const WindowContext& ctx, std::string_view text);

// Shows a desktop notification; never answers.
void handle_notify(shell::Shell& shell, const WindowContext& ctx, const nlohmann::json& message);

}  // namespace zanfo::code_bridge
