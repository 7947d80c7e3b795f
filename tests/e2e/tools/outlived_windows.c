/* A check for the end-to-end tests, preloaded into the program: when the process ends, it says
 * on standard error how many of the application's windows are still alive. Once the program
 * has left its main loop nothing would tear such a window down, and its signal handlers still
 * point into the program's own window objects. */
#include <gtk/gtk.h>
#include <stdio.h>

__attribute__((destructor)) static void report_outlived_windows(void) {
  if (!gdk_display_get_default()) return;
  GList* toplevels = gtk_window_list_toplevels();
  int alive = 0;
  for (GList* item = toplevels; item; item = item->next) {
    if (gtk_window_get_application(GTK_WINDOW(item->data))) alive++;
  }
  g_list_free(toplevels);
  if (alive) fprintf(stderr, "zanfo-e2e: %d window(s) outlived the application\n", alive);
}
