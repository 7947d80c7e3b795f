// Bringing a window to the front when the user asked for it from outside the window (a click
// on a notification, a second launch of the program, a menu command).
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace zanfo::shell::gtk {

// Brings the window forward, un-minimised. `activation_token` is the token the desktop handed
// over with the user's action (a notification's activation, a second launch's platform data):
// on Wayland it is the only thing that lets a window take the focus. `timestamp` is the time of
// that action (X11); without one the display's current time is used, since the time of the
// user's last event in this program may be older than a focus change made elsewhere since,
// and would be refused. Without a token (or the one handed to ActivationScope), the window is
// also marked as demanding attention until it gets the focus, in case the desktop refuses it.
void raise_window(::GtkWindow* window, std::optional<std::string> activation_token = std::nullopt,
                  std::optional<guint32> timestamp = std::nullopt);

// While one lives, raise_window() calls without a token of their own use `token`: the way an
// activation's token reaches the window that the application logic chooses to bring back.
class ActivationScope {
 public:
  explicit ActivationScope(std::optional<std::string> token);
  ~ActivationScope();
  ActivationScope(const ActivationScope&) = delete;
  ActivationScope& operator=(const ActivationScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace zanfo::shell::gtk
