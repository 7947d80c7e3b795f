// The find bar's widgets and its searches through WebKit's find controller.
#include "shell/gtk/find_bar.hpp"

#include <string>

namespace zanfo::shell::gtk {
namespace {

// Searching and counting must use the same options, or the total would describe other matches than
// those stepped through. Wrapping around is also what step() assumes when it works out the
// position.
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The unary plus turns a lambda without captures into the plain function pointer that G_CALLBACK
// can cast. A lambda with captures does not compile here, which is why the bar travels as `self`.
template <typename F>
void on(SignalConnections& signals, gpointer instance, const char* signal, F handler,
        gpointer self) {
  signals.connect(instance, signal, G_CALLBACK(+handler), self);
}

// A screen reader would otherwise read an icon's name ("Up") or nothing at all.
void name_for_screen_readers(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// The button refuses the keyboard focus, so clicking through the results leaves it in the entry
// and typing can go on. The tooltip shows the shortcut, while the accessible name says only what
// the button does.
GtkWidget* icon_button(const char* icon, const char* tooltip, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_can_focus(button, FALSE);
  name_for_screen_readers(button, name);
  return button;
}

// The search bar's own close button, found by its icon.
GtkWidget* close_button_of(GtkWidget* widget) {
  // The icon may be set as the button's image or simply be its child, so both places are tried.
  // Matching by prefix accepts "window-close" as well as "window-close-symbolic".
  if (GTK_IS_BUTTON(widget)) {
    GtkWidget* image = gtk_button_get_image(GTK_BUTTON(widget));
    if (!image) image = gtk_bin_get_child(GTK_BIN(widget));
    const gchar* icon = nullptr;
    if (image && GTK_IS_IMAGE(image)) gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
    if (icon && g_str_has_prefix(icon, "window-close")) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  // Searches depth first and stops at the first match. The list of children is ours to free, but
  // the widgets in it still belong to their container. Null means no such button, and the
  // constructor then leaves the name as it is.
  for (GList* c = children; c && !found; c = c->next) found = close_button_of(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view)
    : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
  bar_ = gtk_search_bar_new();
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Localizar na página");
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
  name_for_screen_readers(entry_, "Localizar na página");
  GtkWidget* previous =
      icon_button("go-up-symbolic", "Anterior (Shift+Enter)", "Resultado anterior");
  GtkWidget* next = icon_button("go-down-symbolic", "Próximo (Enter)", "Próximo resultado");
  count_ = gtk_label_new("");
  // The count is the entry's description: read with the entry, and again whenever it changes
  // while the entry has the focus.
  AtkObject* count_accessible = gtk_widget_get_accessible(count_);
  atk_object_set_role(count_accessible, ATK_ROLE_STATUSBAR);
  atk_object_add_relationship(gtk_widget_get_accessible(entry_), ATK_RELATION_DESCRIBED_BY,
                              count_accessible);
  atk_object_add_relationship(count_accessible, ATK_RELATION_DESCRIPTION_FOR,
                              gtk_widget_get_accessible(entry_));
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), count_, FALSE, FALSE, 6);
  gtk_container_add(GTK_CONTAINER(bar_), row);
  // The entry sits inside a box and not directly in the bar, so the bar has to be told which entry
  // it serves.
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));
  if (GtkWidget* close = close_button_of(bar_)) name_for_screen_readers(close, "Fechar a busca");
  // Shown the first time it opens: its icons, and the icon theme they come from, are not read
  // while the window starts.
  gtk_widget_set_no_show_all(bar_, TRUE);

  on(
      signals_, entry_, "search-changed",
      [](GtkSearchEntry*, gpointer d) { static_cast<FindBar*>(d)->search(); }, this);
  on(
      signals_, entry_, "activate",
      [](GtkEntry*, gpointer d) { static_cast<FindBar*>(d)->step(1); }, this);
  on(
      signals_, entry_, "next-match",
      [](GtkSearchEntry*, gpointer d) { static_cast<FindBar*>(d)->step(1); }, this);
  on(
      signals_, entry_, "previous-match",
      [](GtkSearchEntry*, gpointer d) { static_cast<FindBar*>(d)->step(-1); }, this);
  // Plain Enter arrives through "activate"; Shift+Enter is caught here before the entry handles
  // the key. The mask leaves out Caps Lock and Num Lock, so neither spoils the comparison. FALSE
  // passes every other key on to the entry.
  on(
      signals_, entry_, "key-press-event",
      [](GtkWidget*, GdkEventKey* event, gpointer d) -> gboolean {
        auto mods = event->state & gtk_accelerator_get_default_mod_mask();
        bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                     event->keyval == GDK_KEY_ISO_Enter;
        if (!enter || mods != GDK_SHIFT_MASK) return FALSE;
        static_cast<FindBar*>(d)->step(-1);
        return TRUE;
      },
      this);
  on(
      signals_, previous, "clicked",
      [](GtkButton*, gpointer d) { static_cast<FindBar*>(d)->step(-1); }, this);
  on(
      signals_, next, "clicked", [](GtkButton*, gpointer d) { static_cast<FindBar*>(d)->step(1); },
      this);
  // Escape in the entry and the close button both end the search mode.
  on(
      signals_, bar_, "notify::search-mode-enabled",
      [](GObject* bar, GParamSpec*, gpointer d) {
        // The property also changes when the bar opens, so only the change to off counts as
        // closing.
        if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)))
          static_cast<FindBar*>(d)->closed();
      },
      this);
  // Searches answer later, through these three signals. They fill in the position and total that
  // search() has set to zero.
  signals_.connect(finder_, "found-text", G_CALLBACK(on_found), this);
  signals_.connect(finder_, "counted-matches", G_CALLBACK(on_counted), this);
  signals_.connect(finder_, "failed-to-find-text", G_CALLBACK(on_failed), this);
}

void FindBar::open() {
  if (!bar_) return;
  if (!gtk_widget_get_visible(bar_)) {
    // The flag has to be cleared first, since gtk_widget_show_all passes over a widget that
    // carries it. Later openings find the bar visible and only switch the search mode on.
    gtk_widget_set_no_show_all(bar_, FALSE);
    gtk_widget_show_all(bar_);
  }
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  // Selects whatever the entry holds, with -1 meaning up to the end, so that typing replaces the
  // earlier search.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

// Reached from the window once the page and the widgets have declined the key, so Ctrl+G keeps
// working with the focus in the page. True tells the window that the key is used up.
bool FindBar::handle_key(const GdkEventKey* event) {
  if (!bar_ || !gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_))) return false;
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  // With Shift held the key arrives as a capital G, so it is lowered before the comparison and the
  // modifiers alone decide the direction.
  if (gdk_keyval_to_lower(event->keyval) != GDK_KEY_g) return false;
  if (mods == GDK_CONTROL_MASK) {
    step(1);
    return true;
  }
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    step(-1);
    return true;
  }
  return false;
}

// Forgets the old position and total before asking, so that an answer is not mixed with the
// previous text's numbers. An empty entry ends the search and clears the label at once, as no
// signal would follow to do it.
void FindBar::search() {
  std::string text = gtk_entry_get_text(GTK_ENTRY(entry_));
  matches_ = 0;
  current_ = 0;
  if (text.empty()) {
    webkit_find_controller_search_finish(finder_);
    show_count();
    return;
  }
  webkit_find_controller_search(finder_, text.c_str(), kFindOptions, G_MAXUINT);
  // Asked for separately because the total arrives in its own signal, "counted-matches". G_MAXUINT
  // sets no practical limit on either request.
  webkit_find_controller_count_matches(finder_, text.c_str(), kFindOptions, G_MAXUINT);
}

void FindBar::step(int direction) {
  if (!finder_ || *gtk_entry_get_text(GTK_ENTRY(entry_)) == '\0') return;
  // Enter can come before the entry's slightly delayed "search-changed" has started a first
  // search. There is nothing to step through yet, so this starts it.
  if (!webkit_find_controller_get_search_text(finder_)) return search();
  // Positions run from 1 to the total. With 5 matches, forward from 5 gives 5 % 5 + 1 = 1, and
  // back from 1 gives (1 + 5 - 2) % 5 + 1 = 5. The check also keeps the remainder from dividing by
  // zero while the total is unknown.
  if (matches_ > 0) {
    // WebKit does not say which match is selected; it moves one match per step, wrapping.
    current_ = direction > 0 ? current_ % matches_ + 1 : (current_ + matches_ - 2) % matches_ + 1;
  }
  if (direction > 0) {
    webkit_find_controller_search_next(finder_);
  } else {
    webkit_find_controller_search_previous(finder_);
  }
  show_count();
}

void FindBar::closed() {
  if (!finder_) return;
  webkit_find_controller_search_finish(finder_);
  matches_ = 0;
  current_ = 0;
  gtk_label_set_text(GTK_LABEL(count_), "");
  atk_object_set_description(gtk_widget_get_accessible(entry_), "");
  // Comes last, so that once the search is cleared the keys go to the page again.
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Compares the entry before the total, so an empty entry shows nothing instead of "Nenhum
// resultado". The third of 12 matches reads "3 de 12". The same text becomes the entry's
// accessible description, so the two stay alike.
void FindBar::show_count() {
  if (!count_) return;
  std::string text;
  if (*gtk_entry_get_text(GTK_ENTRY(entry_)) == '\0') {
    text = "";
  } else if (matches_ == 0) {
    text = "Nenhum resultado";
  } else {
    text = std::to_string(current_) + " de " + std::to_string(matches_);
  }
  gtk_label_set_text(GTK_LABEL(count_), text.c_str());
  atk_object_set_description(gtk_widget_get_accessible(entry_), text.c_str());
}

// Runs for the first hit and again after steps. Only a position still at zero becomes 1, because
// step() has already moved any other.
void FindBar::on_found(WebKitFindController*, guint, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->current_ == 0) self->current_ = 1;
  self->show_count();
}

// May come before or after on_found; whichever is first sets the position to 1. If the page now
// has fewer matches, the position is pulled back: at 5 with a count of 3 it becomes 3, and with a
// count of 0 it becomes 0.
void FindBar::on_counted(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  self->matches_ = count;
  if (self->current_ == 0 && count > 0) self->current_ = 1;
  if (self->current_ > count) self->current_ = count;
  self->show_count();
}

// Clears both numbers, so show_count() reports no result and the next step() skips the position
// arithmetic.
void FindBar::on_failed(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  self->matches_ = 0;
  self->current_ = 0;
  self->show_count();
}

}  // namespace zanfo::shell::gtk
