// Bringing a window to the front when the user asked for it from outside the window (a click
// on a notification, a menu command).
#pragma once

#include <gtk/gtk.h>

namespace zanfo::shell::gtk {

// Presents the window with the display's current time: the time of the user's last event in
// this program may be older than a focus change made elsewhere since, and would be refused.
void present_now(::GtkWindow* window);

}  // namespace zanfo::shell::gtk
