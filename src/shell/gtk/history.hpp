// Back and forward within a window's own pages: Alt+Left, Alt+Right and the mouse's side
// buttons. Once a window has left the local start page it never goes back to it: the splash
// is a way in, not a page of the service.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace zanfo::shell::gtk {

// -1 for Alt+Left (back), +1 for Alt+Right (forward), 0 for any other key.
int history_direction(const GdkEventKey* event);

// Goes one page back (direction < 0) or forward, unless that page is on the local origin;
// true when it went.
bool go_in_history(WebKitWebView* view, int direction, const std::string& local_scheme);

// The mouse's back and forward buttons follow the same rule; the page does not get them.
void follow_history_buttons(WebKitWebView* view, const std::string& local_scheme);

}  // namespace zanfo::shell::gtk
