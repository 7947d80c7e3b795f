// One window's web view: its user content and settings, the relay's message handlers, script
// evaluation and the bridge's deliveries into the page.
#include "shell/gtk/web_view.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "placeholders.hpp"
#include "scripts/scripts.hpp"

namespace zanfo::shell::gtk {
namespace {

constexpr const char* kBridgeWorld = "zanfo-bridge";
constexpr const char* kResourcePrefix = "/cloud/marvet/zanfo/";

// A user-script allow-list pattern of an origin's pages. Patterns cannot name a port, so native
// code checks the committed page's whole origin again on every message and before every reply.
std::string pages_of(std::string origin) {
  if (auto colon = origin.rfind(':');
      colon != std::string::npos && colon > origin.find("://") + 2 && origin.back() != ']') {
    origin.erase(colon);
  }
  return origin + "/*";
}

// The local origin's pages, and in a development build the development server's.
std::vector<std::string> local_url_patterns(const config::Settings& s) {
  std::vector<std::string> patterns{s.local_scheme + "://" + s.local_host + "/*"};
  if (!s.dev_server_origin.empty()) patterns.push_back(pages_of(s.dev_server_origin));
  return patterns;
}

// WebKit's user-script allow list of the relay: the origins whose pages may talk to native code.
std::vector<std::string> bridge_url_patterns(const config::Settings& s) {
  auto patterns = local_url_patterns(s);
  patterns.push_back(pages_of(s.service_origin));
  return patterns;
}

// A NULL-terminated view of patterns for WebKit; valid while `patterns` lives.
std::vector<const gchar*> pattern_list(const std::vector<std::string>& patterns) {
  std::vector<const gchar*> list;
  for (const auto& p : patterns) list.push_back(p.c_str());
  list.push_back(nullptr);
  return list;
}

void add_relay(WebKitUserContentManager* ucm, const config::Settings& settings) {
  auto patterns = bridge_url_patterns(settings);
  auto allow = pattern_list(patterns);
  std::string relay(scripts::webkit_relay());
  // The relay checks the document's whole origin itself whenever native code reaches it.
  nlohmann::json origins = {settings.service_origin,
                            settings.local_scheme + "://" + settings.local_host};
  if (!settings.dev_server_origin.empty()) origins.push_back(settings.dev_server_origin);
  relay = config::fill_placeholder(relay, "__ZANFO_BRIDGE_ORIGINS__", origins.dump());
  WebKitUserScript* script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow.data(), nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// The start page learns the effective service origin from a document-start script of the local
// origin only, so that its own inline script (and its hash in the policy) stays as built.
void add_service_origin(WebKitUserContentManager* ucm, const config::Settings& settings) {
  std::string source = resource_text("service-origin.js");
  std::string literal = nlohmann::json(settings.service_origin).dump();
  source = config::fill_placeholder(source, "__ZANFO_SERVICE_ORIGIN__", literal);
  auto patterns = local_url_patterns(settings);
  auto local_only = pattern_list(patterns);
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, local_only.data(), nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

WebKitSettings* new_settings() {
  WebKitSettings* settings = webkit_settings_new();
#ifdef ZANFO_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  // Pages never read the clipboard themselves: after the user pastes, native code reads its
  // image and hands it to the paste bridge of that document.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return settings;
}

// Runs when WebKit is done with an evaluation or a hand-over, whichever way it went.
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void hand_over_finished(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  JSCValue* value = Finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  (*callback)();
}

}  // namespace

std::string resource_text(const char* name) {
  std::string path = std::string(kResourcePrefix) + name;
  GBytesPtr bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) return {};
  gsize size = 0;
  auto data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data, size);
}

std::unique_ptr<WebView> WebView::create(WebKitWebContext* context,
                                         const config::Settings& settings, Hooks hooks) {
  std::unique_ptr<WebView> self(new WebView(std::move(hooks)));
  self->content_manager_.reset(webkit_user_content_manager_new());
  auto* ucm = self->content_manager_.get();

  // The native handlers live in an isolated world, reached only through the relay.
  // A request's message may be answered: its reply then comes back as the message's own
  // answer, without a script to compile in the page.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zanfoCode",
                                                                              kBridgeWorld) ||
      !webkit_user_content_manager_register_script_message_handler_in_world(ucm, "zanfoPaste",
                                                                            kBridgeWorld)) {
    return nullptr;
  }
  self->signals_.connect(ucm, "script-message-with-reply-received::zanfoCode",
                         G_CALLBACK(on_message), self.get());
  self->signals_.connect(ucm, "script-message-received::zanfoPaste", G_CALLBACK(on_paste),
                         self.get());
  add_relay(ucm, settings);
  add_service_origin(ucm, settings);

  WebKitSettings* web_settings = new_settings();
  self->view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", ucm, "settings", web_settings, nullptr));
  g_object_unref(web_settings);
  return self;
}

void WebView::load(const std::string& uri) {
  if (view_) webkit_web_view_load_uri(view_, uri.c_str());
}

void WebView::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebView::execute_editing_command(const char* command) {
  if (view_ && command) webkit_web_view_execute_editing_command(view_, command);
}

namespace {

// Below this size a batch goes as a short script: quicker for the single reply a page waits
// for. Larger ones go as an argument of one fixed function, never as script text to compile.
constexpr std::size_t kScriptBatchBytes = 16 * 1024;

}  // namespace

void WebView::deliver_to_relay(const BridgeOutbox::Batch& batch, std::function<void()> finished) {
  if (!view_ || answer_directly(batch)) {
    finished();
    return;
  }
  // The documents go as one text, a line each (tokens are hexadecimal): function arguments may
  // be texts and numbers, not lists or truth values.
  std::string documents;
  for (const auto& d : batch.documents) documents += (documents.empty() ? "" : "\n") + d;
  const char* images = batch.images ? "yes" : "no";
  auto* callback = new std::function<void()>(std::move(finished));

  if (batch.text.size() < kScriptBatchBytes) {
    std::string script = "var relay = window.__zanfoRelay; if (relay) relay.deliver(" +
                         json_text(batch.text) + "," + json_text(documents) + ",\"" + images +
                         "\");";
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr, nullptr,
        hand_over_finished<webkit_web_view_evaluate_javascript_finish>, callback);
    return;
  }
  static constexpr const char* kDeliver =
      "var relay = window.__zanfoRelay; if (relay) relay.deliver(batch, documents, images);";
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch", g_variant_new_string(batch.text.c_str()));
  g_variant_dict_insert_value(&dict, "documents", g_variant_new_string(documents.c_str()));
  g_variant_dict_insert_value(&dict, "images", g_variant_new_string(images));
  // Held here and given back after the call, whether or not the call sinks the floating
  // reference: a batch is large and must not stay behind.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(
      view_, kDeliver, -1, arguments, kBridgeWorld, nullptr, nullptr,
      hand_over_finished<webkit_web_view_call_async_javascript_function_finish>, callback);
  g_variant_unref(arguments);
}

namespace {

// The relay sends the document's token, a line feed, then the page's text.
constexpr std::size_t kTokenLength = 32;

std::string message_text(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return {};
  GCharPtr text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

gboolean WebView::on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->hooks_.on_message) return FALSE;
  std::string text = message_text(value);
  if (text.size() <= kTokenLength + 1 || text[kTokenLength] != '\n') return FALSE;
  std::string document = text.substr(0, kTokenLength);
  // Kept before the message is handled: an answer given at once takes this way back too.
  self->answers_.push_back({document, ScriptReplyPtr(webkit_script_message_reply_ref(reply))});
  JSCContext* context = jsc_value_get_context(value);
  if (self->messages_context_.get() != context) {
    self->messages_context_.reset(JSC_CONTEXT(g_object_ref(context)));
  }
  // A page may send messages that are never answered; their ways back are let go, oldest
  // first (the page's promise then settles with nothing, which the relay ignores).
  if (self->answers_.size() > kMaxWaitingAnswers) self->answers_.pop_front();
  self->hooks_.on_message(std::move(document), text.substr(kTokenLength + 1));
  return TRUE;
}

bool WebView::answer_directly(const BridgeOutbox::Batch& batch) {
  if (batch.images || !batch.only_addressed || batch.documents.size() != 1 ||
      batch.text.size() >= kDirectAnswerBytes) {
    return false;
  }
  const std::string& document = batch.documents.front();
  auto it = std::find_if(answers_.begin(), answers_.end(),
                         [&](const WaitingAnswer& a) { return a.document == document; });
  if (it == answers_.end()) return false;
  JSCValue* value = jsc_value_new_string(messages_context_.get(), batch.text.c_str());
  webkit_script_message_reply_return_value(it->reply.get(), value);
  g_object_unref(value);
  answers_.erase(it);
  return true;
}

void WebView::on_paste(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  std::string token = message_text(webkit_javascript_result_get_js_value(result));
  if (self->hooks_.on_paste && token.size() == kTokenLength) self->hooks_.on_paste(token);
}

}  // namespace zanfo::shell::gtk
