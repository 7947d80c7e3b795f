// Spell checking in the pages' text fields: Brazilian Portuguese first, then English, through
// WebKit's spell checker (Enchant with the hunspell dictionaries); suggestions come in the
// context menu.
#pragma once

#include <webkit2/webkit2.h>

namespace zanfo::shell::gtk {

void check_spelling(WebKitWebContext* context);

}  // namespace zanfo::shell::gtk
