#include "shell/gtk/spelling.hpp"

namespace zanfo::shell::gtk {

void check_spelling(WebKitWebContext* context) {
  const gchar* languages[] = {"pt_BR", "en_US", nullptr};
  webkit_web_context_set_spell_checking_languages(context, languages);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace zanfo::shell::gtk
