// One window's web view: its user content (the bridge relay in an isolated world, the local
// page's settings script), its settings, the native message handlers the relay reaches, and
// script evaluation.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "shell/bridge_outbox.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/signal_connections.hpp"

namespace zanfo::shell::gtk {

class WebView {
 public:
  struct Hooks {
    // A text the relay forwarded from the top-level page of an allowed origin, with the token
    // of the document that sent it.
    std::function<void(std::string document, std::string text)> on_message;
    // The user pasted into that document.
    std::function<void(std::string document)> on_paste;
  };

  // Nothing when the native handlers cannot be registered.
  static std::unique_ptr<WebView> create(WebKitWebContext* context,
                                         const config::Settings& settings, Hooks hooks);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The widget, owned by the window it is packed into.
  WebKitWebView* widget() const { return view_; }

  void load(const std::string& uri);
  // Never waits; scripts run in hand-over order.
  void evaluate(const std::string& script);
  void execute_editing_command(const char* command);
  // Hands a batch of bridge deliveries to the relay of the current document, which decides
  // what of it the page gets. `finished` runs once that has run, or the batch was dropped.
  void deliver_to_relay(const BridgeOutbox::Batch& batch, std::function<void()> finished);

 private:
  explicit WebView(Hooks hooks) : hooks_(std::move(hooks)) {}
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_paste(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

  // A batch of replies to one document only, small, goes back as the answer of a message that
  // document sent and that is still waiting; the page's relay hands it on as it would an
  // evaluated batch. True when it went that way.
  bool answer_directly(const BridgeOutbox::Batch& batch);

  struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const {
      if (r) webkit_script_message_reply_unref(r);
    }
  };
  using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;
  struct WaitingAnswer {
    std::string document;
    ScriptReplyPtr reply;
  };
  static constexpr std::size_t kMaxWaitingAnswers = 64;
  static constexpr std::size_t kDirectAnswerBytes = 64 * 1024;

  Hooks hooks_;
  std::deque<WaitingAnswer> answers_;
  // The JavaScript context WebKit reads messages into, where direct answers are made too. Held
  // between messages: once its last wrapper is gone WebKit builds a new one for the next
  // message, a tenth of the UI thread's time in a stream of round trips.
  GObjectPtr<JSCContext> messages_context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  WebKitWebView* view_ = nullptr;
  SignalConnections signals_;
};

// A text compiled into the backend's resources; empty when it is missing.
std::string resource_text(const char* name);

}  // namespace zanfo::shell::gtk
