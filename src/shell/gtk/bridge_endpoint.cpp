// One window's end of the code bridge: what the page's relay forwards, let through or refused,
// and the outbox's batches handed back to the web view.
#include "shell/gtk/bridge_endpoint.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/loop_timers.hpp"

namespace zanfo::shell::gtk {

BridgeEndpoint::BridgeEndpoint(WebView& view, GtkWidget* window, Hooks hooks)
    : view_(view),
      window_(window),
      hooks_(std::move(hooks)),
      outbox_(loop_timers(),
              [this](BridgeOutbox::Batch batch, std::function<void()> finished) {
                view_.deliver_to_relay(batch, std::move(finished));
              }),
      alive_(std::make_shared<BridgeEndpoint*>(this)) {
  // A batch handed to a document that is then replaced (or kept in the back/forward cache) or
  // whose process ends may never report back: the bridge must not wait for it.
  signals_.connect(view_.widget(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       static_cast<BridgeEndpoint*>(data)->outbox_.document_replaced();
                     }
                   }),
                   this);
  signals_.connect(
      view_.widget(), "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<BridgeEndpoint*>(data)->outbox_.document_replaced();
      }),
      this);
}

bool BridgeEndpoint::page_may_talk() {
  const std::string& uri = hooks_.committed_uri();
  if (uri != checked_uri_) {
    checked_uri_ = uri;
    checked_ = hooks_.bridge_policy && hooks_.bridge_policy(uri);
  }
  return checked_;
}

void BridgeEndpoint::message(std::string document, std::string text) {
  if (!hooks_.on_message || !page_may_talk()) return;
  hooks_.on_message(std::move(document), std::move(text));
}

void BridgeEndpoint::pasted(std::string document) {
  if (!page_may_talk()) return;
  // The clipboard is read natively and asynchronously; the answer goes to the document that
  // pasted, as long as the endpoint still exists.
  struct Request {
    std::weak_ptr<BridgeEndpoint*> endpoint;
    std::string document;
  };
  GtkClipboard* clipboard = gtk_widget_get_clipboard(window_, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_image(
      clipboard,
      [](GtkClipboard*, GdkPixbuf* image, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        auto self = request->endpoint.lock();
        if (!self || !image) return;
        gchar* png = nullptr;
        gsize size = 0;
        if (!gdk_pixbuf_save_to_buffer(image, &png, &size, "png", nullptr, nullptr)) return;
        GCharPtr base64(g_base64_encode(reinterpret_cast<const guchar*>(png), size));
        g_free(png);
        (*self)->deliver({BridgeDelivery::Kind::pasted_image,
                          std::move(request->document),
                          {},
                          false,
                          std::string(base64.get()),
                          {}},
                         {});
      },
      // GTK answers every request, with nothing when the clipboard holds no image or its owner
      // does not reply in time: the request is freed there.
      new Request{alive_, std::move(document)});
}

void BridgeEndpoint::deliver(BridgeDelivery delivery, std::function<void()> done) {
  // Replies and agent events are for the page that may talk to native code; after a navigation
  // elsewhere they are dropped here.
  if (!view_.widget() || !page_may_talk()) {
    if (done) done();
    return;
  }
  outbox_.add(std::move(delivery), std::move(done));
}

}  // namespace zanfo::shell::gtk
