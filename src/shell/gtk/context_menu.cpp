// The trimmed context menu of a window's web view.
#include "shell/gtk/context_menu.hpp"

#include <string>

#include "shell/gtk/desktop.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace zanfo::shell::gtk {
namespace {

// Chooses by stock action, so the test does not depend on an item's label or language. An action
// not listed here stays in the menu, including one a newer WebKit might add.
bool dropped(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return true;
#ifndef ZANFO_DEVTOOLS
    // The inspector's item survives only in builds that define ZANFO_DEVTOOLS; elsewhere this case
    // joins the dropped ones.
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
#endif
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  // Removing an item changes the menu's own list, so the loop walks a shallow copy. Freeing that
  // copy releases its nodes and leaves the items alone.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (dropped(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // No separator left at either end or twice in a row.
  bool last_was_separator = true;
  // Read again because the first copy still names the items just removed. Starting with the flag
  // at true makes a separator in first place count as a repeat, so it goes too.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && (last_was_separator || !l->next)) {
      webkit_context_menu_remove(menu, item);
    } else {
      last_was_separator = separator;
    }
  }
  g_list_free(items);

  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  // The same test that open_external applies again on the click, so the item is not offered for an
  // address that would be refused.
  if (link && openable_externally(link)) {
    GObjectPtr<GSimpleAction> open(g_simple_action_new("open-in-browser", G_VARIANT_TYPE_STRING));
    g_signal_connect(open.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* uri, gpointer) {
                       open_external(g_variant_get_string(uri, nullptr));
                     }),
                     nullptr);
    // Both go to the top, so the separator is put in first and the item then lands above it.
    webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_prepend(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(open.get()), "Abrir no navegador",
                                                        g_variant_new_string(link)));
  }
  // FALSE lets WebKit show the menu as edited here; TRUE would keep it from appearing.
  return FALSE;
}

}  // namespace

void trim_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace zanfo::shell::gtk
