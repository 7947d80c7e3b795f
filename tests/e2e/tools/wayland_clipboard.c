/* A Wayland clipboard owner for the end-to-end tests: on Wayland only the client the user is
 * working with may set the clipboard, so this opens a full-screen window, prints "ready", and on
 * the first click there owns the clipboard with the image FILE, prints "owned" and hides its
 * window; the offer lasts until it is killed, as an image viewer's copy would.
 *   wayland-clipboard FILE */
#include <gtk/gtk.h>

static const char* file;

static gboolean hide(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

static gboolean on_click(GtkWidget* widget, GdkEventButton* event, gpointer window) {
  (void)event;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file, NULL);
  if (!image) return FALSE;
  gtk_clipboard_set_image(gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD), image);
  g_object_unref(image);
  g_print("owned\n");
  g_timeout_add(300, hide, window);
  return FALSE;
}

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget, (void)event, (void)data;
  g_print("ready\n");
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  file = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(box, "button-press-event", G_CALLBACK(on_click), window);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
