/*
 * Turns the application's menu into command ids, one accelerator table and the menu bars of
 * windows. create() copies the menu, numbers its items in order and sorts their keys into the
 * table with keys_, or into page_first_. build() walks the same copy and counts the same way, so
 * an id from a window's menu or from the table leads item() to the same entry. The object owns the
 * table and hands it over when moved; a menu bar from build() is the caller's.
 */
#include "shell/win32/menu_bar.hpp"

#include <utility>

#include "platform/win32_text.hpp"

namespace zanfo::shell::win32 {

// The keys behind the predefined items. Close and quit are the backend's own commands; the
// edit items only show theirs, since the web view handles those keys itself and a paste stays
// the page's own paste.
std::optional<Key> predefined_key(MenuItem::Predefined which) {
  using P = MenuItem::Predefined;
  switch (which) {
    case P::close_window:
      return Key{'W', FCONTROL};
    case P::quit:
      return Key{'Q', FCONTROL};
    case P::undo:
      return Key{'Z', FCONTROL};
    case P::redo:
      return Key{'Y', FCONTROL};
    case P::cut:
      return Key{'X', FCONTROL};
    case P::copy:
      return Key{'C', FCONTROL};
    case P::paste:
      return Key{'V', FCONTROL};
    case P::select_all:
      return Key{'A', FCONTROL};
    case P::none:
      break;
  }
  return std::nullopt;
}

namespace {

bool binds_predefined(MenuItem::Predefined which) {
  return which == MenuItem::Predefined::close_window || which == MenuItem::Predefined::quit;
}

}  // namespace

std::optional<Key> parse_accelerator(std::string_view text) {
  Key k;
  // Modifiers first, each followed by "+"; what is left is the key (which may itself be "+").
  static constexpr std::pair<std::string_view, BYTE> modifiers[] = {
      {"CmdOrCtrl+", FCONTROL}, {"Ctrl+", FCONTROL}, {"Shift+", FSHIFT}, {"Alt+", FALT}};
  // Passes repeat until one strips nothing, so modifiers may come in any order: "Shift+Ctrl+N"
  // loses "Shift+" in the first pass and "Ctrl+" in the second.
  for (bool found = true; found;) {
    found = false;
    for (auto [name, flag] : modifiers) {
      // The strict comparison keeps at least one character for the key: a bare "Ctrl+" is not
      // stripped, matches no key below and is refused.
      if (text.size() > name.size() && text.substr(0, name.size()) == name) {
        k.modifiers |= flag;
        text.remove_prefix(name.size());
        found = true;
      }
    }
  }
  // The virtual-key codes of these letters and digits equal their character codes, so the cast is
  // enough. Lower case is refused: 'n' has the code of another key.
  if (text.size() == 1 &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= '0' && text[0] <= '9'))) {
    k.key = static_cast<WORD>(text[0]);
    return k;
  }
  // "Plus" is the "=" key with Shift on the layouts this program is used with (US, ABNT2): the
  // same key as "=", told apart by Shift.
  static constexpr std::pair<std::string_view, Key> named[] = {{"Plus", {VK_OEM_PLUS, FSHIFT}},
                                                               {"=", {VK_OEM_PLUS, 0}},
                                                               {"-", {VK_OEM_MINUS, 0}},
                                                               {"KP_Add", {VK_ADD, 0}},
                                                               {"KP_Subtract", {VK_SUBTRACT, 0}},
                                                               {"KP_0", {VK_NUMPAD0, 0}},
                                                               {"F5", {VK_F5, 0}}};
  for (auto [name, key] : named) {
    if (text == name) {
      k.key = key.key;
      // Added to the modifiers already read: "Ctrl+Plus" becomes VK_OEM_PLUS with FCONTROL and
      // FSHIFT, equal to what "Ctrl+Shift+=" gives.
      k.modifiers |= key.modifiers;
      return k;
    }
  }
  return std::nullopt;
}

std::wstring key_text(const Key& key) {
  std::wstring text;
  if (key.modifiers & FCONTROL) text += L"Ctrl+";
  if (key.modifiers & FALT) text += L"Alt+";
  // "Plus" is shown as "+", not as "Shift+=".
  if (key.key == VK_OEM_PLUS) return text + ((key.modifiers & FSHIFT) ? L"+" : L"=");
  if (key.modifiers & FSHIFT) text += L"Shift+";
  switch (key.key) {
    case VK_OEM_MINUS:
      return text + L"-";
    case VK_ADD:
      return text + L"Num +";
    case VK_SUBTRACT:
      return text + L"Num -";
    case VK_NUMPAD0:
      return text + L"Num 0";
    case VK_F5:
      return text + L"F5";
    default:
      // Letters and digits, whose key code is also the character to show.
      return text + static_cast<wchar_t>(key.key);
  }
}

Result<MenuBar> MenuBar::create(const Menu& menu) {
  MenuBar bar;
  bar.menu_ = menu;
  std::vector<ACCEL> table;
  for (const auto& submenu : bar.menu_.submenus) {
    for (const auto& item : submenu.items) {
      if (item.kind == MenuItem::Kind::separator) continue;
      // Taken before the push, so id - first_id is the item's index: the first gets 0x1000, the
      // next 0x1001. Separators take no number.
      const UINT id = first_id + static_cast<UINT>(bar.items_.size());
      bar.items_.push_back(item);
      std::vector<Key> keys;
      if (item.kind == MenuItem::Kind::predefined) {
        if (binds_predefined(item.predefined)) keys.push_back(*predefined_key(item.predefined));
      } else if (!item.accelerator.empty()) {
        std::vector<std::string> texts{item.accelerator};
        texts.insert(texts.end(), item.more_accelerators.begin(), item.more_accelerators.end());
        for (const auto& text : texts) {
          auto key = parse_accelerator(text);
          // The table is created only after every item has passed, so there is no handle to
          // release here.
          if (!key) return Result<MenuBar>::fail("atalho de menu inválido: " + text);
          keys.push_back(*key);
        }
      }
      for (const auto& key : keys) {
        if (item.page_first) {
          bar.page_first_.emplace_back(key, id);
        } else {
          bar.keys_.emplace_back(key, id);
          table.push_back(
              ACCEL{static_cast<BYTE>(FVIRTKEY | key.modifiers), key.key, static_cast<WORD>(id)});
        }
      }
    }
  }
  // Windows makes no table of zero entries; a menu without such keys succeeds with a null
  // accelerators_.
  if (!table.empty()) {
    bar.accelerators_ = ::CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
    if (!bar.accelerators_) return Result<MenuBar>::fail("a tabela de atalhos não foi criada");
  }
  return Result<MenuBar>::ok(std::move(bar));
}

// The source's handle becomes null, so only one destructor destroys the table.
MenuBar::MenuBar(MenuBar&& other) noexcept
    : menu_(std::move(other.menu_)),
      items_(std::move(other.items_)),
      accelerators_(std::exchange(other.accelerators_, nullptr)),
      page_first_(std::move(other.page_first_)),
      keys_(std::move(other.keys_)) {}

MenuBar& MenuBar::operator=(MenuBar&& other) noexcept {
  // Without this test, assigning to itself would destroy the table and keep its dead handle.
  if (this != &other) {
    if (accelerators_) ::DestroyAcceleratorTable(accelerators_);
    menu_ = std::move(other.menu_);
    items_ = std::move(other.items_);
    accelerators_ = std::exchange(other.accelerators_, nullptr);
    page_first_ = std::move(other.page_first_);
    keys_ = std::move(other.keys_);
  }
  return *this;
}

MenuBar::~MenuBar() {
  if (accelerators_) ::DestroyAcceleratorTable(accelerators_);
}

std::optional<UINT> MenuBar::command_for(const Key& key) const {
  for (const auto& [k, id] : keys_) {
    // A disabled item is passed over, and the search goes on to a later item with the same key.
    if (k == key && items_[id - first_id].enabled) return id;
  }
  return std::nullopt;
}

HMENU MenuBar::build() const {
  HMENU bar = ::CreateMenu();
  if (!bar) return nullptr;
  std::size_t next = 0;
  for (const auto& submenu : menu_.submenus) {
    HMENU popup = ::CreatePopupMenu();
    for (const auto& item : submenu.items) {
      if (item.kind == MenuItem::Kind::separator) {
        ::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      // Must advance exactly as the numbering in create() does, disabled items included, or menu
      // commands would reach the wrong items.
      const UINT id = first_id + static_cast<UINT>(next++);
      std::wstring text = platform::win32::widen(item.text);
      // Only the first accelerator is shown; an empty one parses to nothing and adds no text.
      std::optional<Key> shown = item.kind == MenuItem::Kind::predefined
                                     ? predefined_key(item.predefined)
                                     : parse_accelerator(item.accelerator);
      // The tab sets the key apart in the menu's right-hand column.
      if (shown) text += L"\t" + key_text(*shown);
      ::AppendMenuW(popup, MF_STRING | (item.enabled ? 0 : MF_GRAYED), id, text.c_str());
    }
    ::AppendMenuW(bar, MF_POPUP | (submenu.enabled ? 0 : MF_GRAYED),
                  reinterpret_cast<UINT_PTR>(popup), platform::win32::widen(submenu.text).c_str());
  }
  return bar;
}

const MenuItem* MenuBar::item(UINT id) const {
  if (id < first_id || id - first_id >= items_.size()) return nullptr;
  // Points into items_, so it must not be kept past the bar's destruction or a new assignment to
  // it.
  return &items_[id - first_id];
}

}  // namespace zanfo::shell::win32
