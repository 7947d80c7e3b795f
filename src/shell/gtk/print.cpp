// Printing through the system's print dialog, with the last print settings kept in the data
// folder.
#include "shell/gtk/print.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/state_file.hpp"

namespace zanfo::shell::gtk {
namespace {

void run_dialog(WebKitPrintOperation* operation, WebKitWebView* view,
                const std::filesystem::path& settings_file) {
  GError* raw = nullptr;
  GObjectPtr<GtkPrintSettings> settings(
      gtk_print_settings_new_from_file(settings_file.c_str(), &raw));
  GErrorPtr ignored(raw);  // no file yet, or an unreadable one: the dialog's own defaults
  if (settings) webkit_print_operation_set_print_settings(operation, settings.get());
  g_signal_connect_data(
      operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
        const auto& file = *static_cast<std::filesystem::path*>(data);
        GtkPrintSettings* used = webkit_print_operation_get_print_settings(op);
        if (!used) return;
        // Written as the other state files are: whole, atomically, readable by the user only
        // (a printer's name and the files printed to say something about the user).
        GKeyFilePtr keys(g_key_file_new());
        gtk_print_settings_to_key_file(used, keys.get(), nullptr);
        gsize length = 0;
        GCharPtr text(g_key_file_to_data(keys.get(), &length, nullptr));
        if (text) write_state_file(file, std::string(text.get(), length));
      }),
      new std::filesystem::path(settings_file),
      [](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); },
      GConnectFlags(0));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
}

}  // namespace

void print_page(WebKitWebView* view, const std::filesystem::path& settings_file) {
  if (!view) return;
  GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(view));
  run_dialog(operation.get(), view, settings_file);
}

void print_when_page_asks(WebKitWebView* view, const std::filesystem::path& settings_file) {
  g_signal_connect_data(
      view, "print",
      G_CALLBACK(+[](WebKitWebView* v, WebKitPrintOperation* operation, gpointer data) -> gboolean {
        run_dialog(operation, v, *static_cast<std::filesystem::path*>(data));
        return TRUE;
      }),
      new std::filesystem::path(settings_file),
      [](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); },
      GConnectFlags(0));
}

}  // namespace zanfo::shell::gtk
