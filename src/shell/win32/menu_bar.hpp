// The application menu as Win32 menus: a menu bar per window (a menu belongs to one window and
// goes with it) and one accelerator table for all of them, used by the message loop.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace zanfo::shell::win32 {

// A key with its modifiers as an accelerator table holds it (FVIRTKEY with FCONTROL, FSHIFT,
// FALT).
struct Key {
  WORD key = 0;
  BYTE modifiers = 0;
  bool operator==(const Key&) const = default;
};

// "CmdOrCtrl+N" style, as the menu gives it; nothing when the text names no key we know.
std::optional<Key> parse_accelerator(std::string_view accelerator);
// The key of a predefined item (Ctrl+W, Ctrl+Q, the edit keys); nothing for none.
std::optional<Key> predefined_key(MenuItem::Predefined which);
// The key as the menu shows it beside the item ("Ctrl+N").
std::wstring key_text(const Key& key);

class MenuBar {
 public:
  // Command ids begin here; each item of the menu has its own.
  static constexpr UINT first_id = 0x1000;

  // Checks the menu (every accelerator parses) and numbers its items; a malformed menu is
  // refused.
  static Result<MenuBar> create(const Menu& menu);

  MenuBar(MenuBar&& other) noexcept;
  MenuBar& operator=(MenuBar&& other) noexcept;
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;
  ~MenuBar();

  // A new menu bar for one window; the window destroys it with itself.
  HMENU build() const;
  // The keys of every command and of close and quit. A page-first item's key is not here: the
  // page sees it first. The edit items' keys are the web view's own.
  HACCEL accelerators() const { return accelerators_; }
  // The item behind a command id from the menu or the accelerators; nullptr for another id.
  const MenuItem* item(UINT id) const;
  // The command of a key of the accelerator table (what the message loop would translate):
  // the web view reports keys before the page sees them, and these are the menu's.
  std::optional<UINT> command_for(const Key& key) const;
  // The keys that reach the page first and run their item only when the page leaves them.
  const std::vector<std::pair<Key, UINT>>& page_first_keys() const { return page_first_; }

 private:
  MenuBar() = default;

  Menu menu_;
  std::vector<MenuItem> items_;  // by id - first_id
  HACCEL accelerators_ = nullptr;
  std::vector<std::pair<Key, UINT>> page_first_;
  std::vector<std::pair<Key, UINT>> keys_;
};

}  // namespace zanfo::shell::win32
