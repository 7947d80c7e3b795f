// Spell checking in the pages' text fields: Brazilian Portuguese first, then English, through
// WebKit's spell checker (Enchant with the hunspell dictionaries); suggestions come in the
// context menu.
//
// Loading the two dictionaries costs the UI process about 280 ms and 50 MiB, so they load the
// first time the user is about to write in any window: a press on a text field, the focus moved
// into one, a key typed into one, or the context menu opened on one. A window nobody types in
// never pays for them.
#pragma once

#include <webkit2/webkit2.h>

#include "config.hpp"

namespace zanfo::shell::gtk {

// Watches a new web view of the context for the user's first edit, until spell checking has
// started.
void check_spelling_when_editing(WebKitWebContext* context, WebKitWebView* view,
                                 const config::Settings& settings);

}  // namespace zanfo::shell::gtk
