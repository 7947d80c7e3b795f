// RAII for GObject references and GLib allocations used by the GTK backend.
#pragma once

#include <glib-object.h>

#include <memory>

namespace zanfo::shell::gtk {

// Deleters like this one are stateless, so the smart pointers built on them stay the size of a raw
// pointer.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// Adopts one reference the caller already owns and adds none; a borrowed pointer needs
// g_object_ref first, or its owner loses a reference when this goes.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// No null test is needed here, because g_free accepts null.
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GKeyFileFree {
  void operator()(GKeyFile* k) const {
    if (k) g_key_file_free(k);
  }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

}  // namespace zanfo::shell::gtk
