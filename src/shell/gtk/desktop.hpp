// The desktop facilities a window reaches outside the web view: desktop notifications, the
// folder picker, handing addresses to the system's default handler, and the save dialog that
// every download goes through.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/page_rules.hpp"

namespace zanfo::shell::gtk {

using shell::openable_externally;
using shell::scheme_of;

// Hands an openable address to the system's default handler; false when it is not openable or
// no handler took it.
bool open_external(const std::string& uri);

// A click on the notification activates the application's "show-window" action with
// `window_label`.
void send_notification(GApplication* app, const std::string& title, const std::string& body,
                       const std::string& window_label);

// Adds the "show-window" action, which hands the label of a clicked notification to `clicked`.
void on_notification_click(GApplication* app, std::function<void(const std::string&)> clicked);

// Opens the folder picker without blocking; `done` gets the chosen folder, or nothing.
void pick_folder(::GtkWindow* parent, std::function<void(std::optional<std::string>)> done);

// Makes every download of the context ask the user where to save it.
void ask_where_to_save_downloads(WebKitWebContext* context);

}  // namespace zanfo::shell::gtk
