// The web view's context menu: what helps here stays (copy, paste, select all, spelling, copy
// link address) and a link gets "Abrir no navegador"; what makes no sense in this window goes
// (opening a new window inside, back, forward and reload past the window's own rules, the
// inspector outside developer builds).
#pragma once

#include <webkit2/webkit2.h>

namespace zanfo::shell::gtk {

void trim_context_menu(WebKitWebView* view);

}  // namespace zanfo::shell::gtk
