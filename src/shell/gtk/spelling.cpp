// Spell checking in pages' text fields, its dictionaries loaded the first time the user is about
// to write.
#include "shell/gtk/spelling.hpp"

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/web_view.hpp"

namespace zanfo::shell::gtk {
namespace {

// The first-edit script lives in a world of its own: no page script can reach its handler, and
// it sees nothing of the bridge.
constexpr const char* kWorld = "zanfo-first-edit";
constexpr const char* kHandler = "zanfoFirstEdit";
constexpr const char* kWatchKey = "zanfo-spelling-watch";

// What a web context keeps until spell checking has started: the script and the content managers
// it was added to, so that it leaves every view at once then.
struct Watch {
  bool started = false;
  WebKitUserScript* script = nullptr;
  std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>> managers;

  ~Watch() {
    if (script) webkit_user_script_unref(script);
  }
};

void free_weak_ref(GWeakRef* ref) {
  g_weak_ref_clear(ref);
  delete ref;
}

Watch& watch_of(WebKitWebContext* context) {
  auto* watch = static_cast<Watch*>(g_object_get_data(G_OBJECT(context), kWatchKey));
  if (!watch) {
    watch = new Watch;
    g_object_set_data_full(G_OBJECT(context), kWatchKey, watch,
                           [](gpointer w) { delete static_cast<Watch*>(w); });
  }
  return *watch;
}

void turn_on(WebKitWebContext* context) {
  const gchar* languages[] = {"pt_BR", "en_US", nullptr};
  webkit_web_context_set_spell_checking_languages(context, languages);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

// Runs once, on its own turn of the main loop rather than inside the signal that asked: the
// dictionaries take a while, and the handler being removed is the one that called.
void start(WebKitWebContext* context) {
  Watch& watch = watch_of(context);
  if (watch.started) return;
  watch.started = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* context = WEBKIT_WEB_CONTEXT(data);
        Watch& watch = watch_of(context);
        for (auto& ref : watch.managers) {
          auto* ucm = static_cast<WebKitUserContentManager*>(g_weak_ref_get(ref.get()));
          if (!ucm) continue;
          webkit_user_content_manager_remove_script(ucm, watch.script);
          webkit_user_content_manager_unregister_script_message_handler_in_world(ucm, kHandler,
                                                                                 kWorld);
          g_object_unref(ucm);
        }
        watch.managers.clear();
        turn_on(context);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(context), g_object_unref);
}

void on_first_edit(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer context) {
  start(WEBKIT_WEB_CONTEXT(context));
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu*, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  if (webkit_hit_test_result_context_is_editable(hit)) {
    start(webkit_web_view_get_context(view));
  }
  return FALSE;
}

}  // namespace

void check_spelling_when_editing(WebKitWebContext* context, WebKitWebView* view,
                                 const config::Settings& settings) {
  Watch& watch = watch_of(context);
  if (watch.started) return;
  auto* ucm = webkit_web_view_get_user_content_manager(view);
  if (!watch.script) {
    std::string source = resource_text("first-edit.js");
    // The built-in pages have nothing to write in; the start page opens sooner without a script
    // world of its own for this.
    std::string local = settings.local_scheme + "://" + settings.local_host + "/*";
    const gchar* built_in[] = {local.c_str(), nullptr};
    watch.script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, built_in);
  }
  if (webkit_user_content_manager_register_script_message_handler_in_world(ucm, kHandler, kWorld)) {
    // The context outlives its views and their content managers.
    g_signal_connect(ucm, "script-message-received::zanfoFirstEdit", G_CALLBACK(on_first_edit),
                     context);
    webkit_user_content_manager_add_script(ucm, watch.script);
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, ucm);
    watch.managers.emplace_back(ref, free_weak_ref);
  }
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace zanfo::shell::gtk
