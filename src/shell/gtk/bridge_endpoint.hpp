// One window's end of the code bridge: the messages and pastes its page's relay forwards, let
// through only while the committed page may talk to native code, and the way back (replies,
// agent events, pasted images) through the outbox into the web view, which it tells when the
// page's document is replaced or its process ends.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/bridge_outbox.hpp"
#include "shell/gtk/signal_connections.hpp"
#include "shell/gtk/web_view.hpp"

namespace zanfo::shell::gtk {

class BridgeEndpoint {
 public:
  struct Hooks {
    // The address of the page on screen, and whether a page there may talk to native code.
    std::function<const std::string&()> committed_uri;
    std::function<bool(const std::string& uri)> bridge_policy;
    // A message of that page, with the token of the document that sent it.
    std::function<void(std::string document, std::string text)> on_message;
  };

  // `view` and `window` outlive the endpoint.
  BridgeEndpoint(WebView& view, GtkWidget* window, Hooks hooks);
  BridgeEndpoint(const BridgeEndpoint&) = delete;
  BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

  // What the relay forwarded.
  void message(std::string document, std::string text);
  // The user pasted into `document`: an image on the clipboard is read natively and handed to
  // that document.
  void pasted(std::string document);

  // Hands a delivery on; dropped (`done` still runs) unless the page on screen may talk to
  // native code. Anything already handed over is checked again by the document that runs it.
  void deliver(BridgeDelivery delivery, std::function<void()> done);
  // The window is going: whatever waits is dropped.
  void drop_all() { outbox_.drop_all(); }

 private:
  // Every message and delivery asks, so the answer is kept until the committed address changes.
  bool page_may_talk();

  WebView& view_;
  GtkWidget* window_;
  Hooks hooks_;
  BridgeOutbox outbox_;
  std::string checked_uri_;
  bool checked_ = false;
  // Outlives nothing: a clipboard answer arriving after the endpoint is gone finds it expired.
  std::shared_ptr<BridgeEndpoint*> alive_;
  SignalConnections signals_;
};

}  // namespace zanfo::shell::gtk
