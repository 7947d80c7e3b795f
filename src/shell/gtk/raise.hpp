// Bringing a window to the front when the user asked for it from outside the window (a click
// on a notification, a second launch of the program, a menu command), with what the desktop
// handed over for it: a launch's activation token or start-up id, a notification's token.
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

// The application class: a GtkApplication that keeps the token or start-up id a launch (this
// process's own or a later one handed over on the session bus) brought while that launch is
// handled, and passes this process's own token on when it hands its launch to another.
GType launching_application_get_type();
// Takes this process's launch token out of the environment, so that the programs the windows
// start do not inherit it.
void keep_own_activation_token();

// Brings a window to the front for the launch being handled: with its token when it brought
// one; otherwise raised and marked as demanding attention. A window not on the screen yet is
// presented once it is mapped (see present_if_waiting).
void present_for_launch(::GtkWindow* window);
// Call when a window is mapped.
void present_if_waiting(::GtkWindow* window);

}  // namespace zanfo::shell::gtk
