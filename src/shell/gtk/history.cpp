// Back and forward in a window's own pages, from the keys and the mouse's side buttons.
#include "shell/gtk/history.hpp"

#include "shell/gtk/desktop.hpp"

namespace zanfo::shell::gtk {

// Turns Alt with an arrow key, or a mouse side button, into a step of -1 or 1 through the web
// view's back-forward list. The key function only names the direction and leaves the move to its
// caller, while the button handler calls go_in_history itself. That function refuses an entry
// whose scheme is the local one.
int history_direction(const GdkEventKey* event) {
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_MOD1_MASK) return 0;
  if (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left) return -1;
  if (event->keyval == GDK_KEY_Right || event->keyval == GDK_KEY_KP_Right) return 1;
  return 0;
}

bool go_in_history(WebKitWebView* view, int direction, const std::string& local_scheme) {
  if (!view || direction == 0) return false;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  WebKitBackForwardListItem* item = direction < 0 ? webkit_back_forward_list_get_back_item(list)
                                                  : webkit_back_forward_list_get_forward_item(list);
  if (!item) return false;
  const char* uri = webkit_back_forward_list_item_get_uri(item);
  // Checked before moving, so a refused step leaves the view where it is.
  if (!uri || scheme_of(uri) == local_scheme) return false;
  webkit_web_view_go_to_back_forward_list_item(view, item);
  return true;
}

void follow_history_buttons(WebKitWebView* view, const std::string& local_scheme) {
  g_signal_connect_data(
      view, "button-press-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        // X numbers the side buttons 8 (back) and 9 (forward).
        if (event->button != 8 && event->button != 9) return FALSE;
        // GDK reports a double click as an extra event after its second press; acting on plain
        // presses alone makes that two steps, not three.
        if (event->type == GDK_BUTTON_PRESS) {
          go_in_history(WEBKIT_WEB_VIEW(widget), event->button == 8 ? -1 : 1,
                        *static_cast<std::string*>(data));
        }
        return TRUE;
      }),
      new std::string(local_scheme),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
}

}  // namespace zanfo::shell::gtk
