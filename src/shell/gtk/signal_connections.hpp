// Signal handlers that last as long as the object that connected them: the holder, a member
// of that object, disconnects each one when it goes, unless the instance it was connected to
// has gone first.
#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace zanfo::shell::gtk {

class SignalConnections {
 public:
  SignalConnections() = default;
  ~SignalConnections() { disconnect_all(); }
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;

  void connect(gpointer instance, const char* signal, GCallback handler, gpointer data,
               GConnectFlags flags = GConnectFlags(0)) {
    const gulong id = g_signal_connect_data(instance, signal, handler, data, nullptr, flags);
    if (!id) return;
    auto connection = std::make_unique<Connection>();
    g_weak_ref_init(&connection->instance, instance);
    connection->id = id;
    connections_.push_back(std::move(connection));
  }
  void connect_after(gpointer instance, const char* signal, GCallback handler, gpointer data) {
    connect(instance, signal, handler, data, G_CONNECT_AFTER);
  }

  void disconnect_all() {
    for (auto& connection : connections_) {
      if (auto* instance = static_cast<GObject*>(g_weak_ref_get(&connection->instance))) {
        g_signal_handler_disconnect(instance, connection->id);
        g_object_unref(instance);
      }
    }
    connections_.clear();
  }

 private:
  // Kept in place: a weak reference's address is known to its object.
  struct Connection {
    GWeakRef instance;
    gulong id = 0;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { g_weak_ref_clear(&instance); }
  };
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace zanfo::shell::gtk
