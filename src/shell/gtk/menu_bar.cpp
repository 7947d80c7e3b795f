// The application menu built as a window's GTK menu bar, with its accelerators.
#include "shell/gtk/menu_bar.hpp"

#include <webkit2/webkit2.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

namespace zanfo::shell::gtk {
namespace {

// The key a predefined item is known by. Edit items only show theirs: the web view handles
// those keys itself, so a paste stays the page's own paste.
struct MenuKey {
  guint key;
  GdkModifierType mods;
  bool bound;
};

MenuKey predefined_key(MenuItem::Predefined which) {
  using P = MenuItem::Predefined;
  switch (which) {
    case P::close_window:
      return {GDK_KEY_w, GDK_CONTROL_MASK, true};
    case P::quit:
      return {GDK_KEY_q, GDK_CONTROL_MASK, true};
    case P::undo:
      return {GDK_KEY_z, GDK_CONTROL_MASK, false};
    case P::redo:
      return {GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), false};
    case P::cut:
      return {GDK_KEY_x, GDK_CONTROL_MASK, false};
    case P::copy:
      return {GDK_KEY_c, GDK_CONTROL_MASK, false};
    case P::paste:
      return {GDK_KEY_v, GDK_CONTROL_MASK, false};
    case P::select_all:
      return {GDK_KEY_a, GDK_CONTROL_MASK, false};
    case P::none:
      break;
  }
  return {0, GdkModifierType(0), false};
}

// A command's accelerator, "CmdOrCtrl+N" style, as GTK knows it; key 0 when it does not parse.
MenuKey parse_accelerator(std::string accel) {
  if (auto at = accel.find("CmdOrCtrl+"); at != std::string::npos) {
    accel.replace(at, std::strlen("CmdOrCtrl+"), "<Primary>");
  }
  // Key names that are punctuation in the portable form.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Plus", "plus"}, {"=", "equal"}, {"-", "minus"}};
  auto key_at = accel.rfind('>') == std::string::npos ? 0 : accel.rfind('>') + 1;
  for (auto [portable, gtk] : kNames) {
    if (accel.compare(key_at, std::string::npos, portable) == 0) {
      accel.replace(key_at, std::string::npos, gtk);
      break;
    }
  }
  MenuKey k{0, GdkModifierType(0), true};
  gtk_accelerator_parse(accel.c_str(), &k.key, &k.mods);
  return k;
}

// GNOME's convention: every menu and item is labelled with a mnemonic, a letter of its own among
// its siblings; the first letter of a word where it is free, otherwise the first free letter.
// Only ASCII letters are taken, so each can be typed on any keyboard.
class Mnemonics {
 public:
  std::string label(const std::string& text) {
    std::string escaped;
    std::size_t chosen = std::string::npos;
    for (int pass = 0; pass < 2 && chosen == std::string::npos; ++pass) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool word_start = i == 0 || text[i - 1] == ' ';
        if (!std::isalpha(c) || (pass == 0 && !word_start)) continue;
        if (used_.insert(static_cast<char>(std::tolower(c))).second) {
          chosen = i;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i == chosen) escaped += '_';
      if (text[i] == '_') escaped += '_';
      escaped += text[i];
    }
    return escaped;
  }

 private:
  std::set<char> used_;
};

struct Activation {
  std::function<void(const MenuItem&)> activate;
  MenuItem item;
};

GtkWidget* build_entry(const MenuItem& item, Mnemonics& mnemonics, GtkAccelGroup* accelerators,
                       const std::function<void(const MenuItem&)>& activate,
                       std::vector<PageFirstKey>& page_first) {
  GtkWidget* entry = gtk_menu_item_new_with_mnemonic(mnemonics.label(item.text).c_str());
  gtk_widget_set_sensitive(entry, item.enabled);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
  if (item.kind == MenuItem::Kind::command && !item.accelerator.empty()) {
    auto k = parse_accelerator(item.accelerator);
    if (item.page_first) {
      // An accelerator would take the key before the page sees it.
      if (GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), k.key, k.mods);
      page_first.push_back({k.key, k.mods, item});
      for (const auto& more : item.more_accelerators) {
        auto m = parse_accelerator(more);
        page_first.push_back({m.key, m.mods, item});
      }
    } else {
      gtk_widget_add_accelerator(entry, "activate", accelerators, k.key, k.mods, GTK_ACCEL_VISIBLE);
      for (const auto& more : item.more_accelerators) {
        auto m = parse_accelerator(more);
        gtk_widget_add_accelerator(entry, "activate", accelerators, m.key, m.mods,
                                   GtkAccelFlags(0));
      }
    }
  } else if (item.kind == MenuItem::Kind::predefined) {
    auto k = predefined_key(item.predefined);
    if (k.bound) {
      gtk_widget_add_accelerator(entry, "activate", accelerators, k.key, k.mods, GTK_ACCEL_VISIBLE);
    } else if (k.key && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), k.key, k.mods);
    }
  }
  g_signal_connect_data(
      entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* activation = static_cast<Activation*>(data);
        activation->activate(activation->item);
      }),
      new Activation{activate, item},
      [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
  return entry;
}

}  // namespace

bool accelerator_parses(const std::string& accelerator) {
  return parse_accelerator(accelerator).key != 0;
}

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators,
                          std::function<void(const MenuItem&)> activate,
                          std::vector<PageFirstKey>& page_first) {
  GtkWidget* bar = gtk_menu_bar_new();
  Mnemonics titles;
  for (const auto& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(titles.label(submenu.text).c_str());
    gtk_widget_set_sensitive(top, submenu.enabled);
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    Mnemonics letters;
    for (const auto& item : submenu.items) {
      GtkWidget* entry = item.kind == MenuItem::Kind::separator
                             ? gtk_separator_menu_item_new()
                             : build_entry(item, letters, accelerators, activate, page_first);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

const char* editing_command(MenuItem::Predefined which) {
  using P = MenuItem::Predefined;
  switch (which) {
    case P::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case P::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case P::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case P::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case P::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case P::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case P::close_window:
    case P::quit:
    case P::none:
      break;
  }
  return nullptr;
}

}  // namespace zanfo::shell::gtk
