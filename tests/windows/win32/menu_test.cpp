// The application's own menu on Win32, under Wine's X11 driver: the menu bar of a window, its
// keys parsed, and keys pressed on the keyboard (SendInput, as a keyboard would) reaching their
// commands through the application's message loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "menu.hpp"
#include "shell/win32/application.hpp"
#include "shell/win32/menu_bar.hpp"

namespace zanfo::shell::win32 {
namespace {

TEST(MenuKeys, ParseTheMenusKeyNames) {
  struct Case {
    const char* text;
    std::optional<Key> key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+N", Key{'N', FCONTROL}},
      {"CmdOrCtrl+0", Key{'0', FCONTROL}},
      {"CmdOrCtrl+Plus", Key{VK_OEM_PLUS, FCONTROL | FSHIFT}},
      {"CmdOrCtrl+=", Key{VK_OEM_PLUS, FCONTROL}},
      {"CmdOrCtrl+-", Key{VK_OEM_MINUS, FCONTROL}},
      {"CmdOrCtrl+KP_Add", Key{VK_ADD, FCONTROL}},
      {"CmdOrCtrl+KP_Subtract", Key{VK_SUBTRACT, FCONTROL}},
      {"CmdOrCtrl+KP_0", Key{VK_NUMPAD0, FCONTROL}},
      {"CmdOrCtrl+Shift+G", Key{'G', FCONTROL | FSHIFT}},
      {"Alt+F5", Key{VK_F5, FALT}},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+Banana", std::nullopt},
      {"CmdOrCtrl+n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_accelerator(c.text), c.key) << c.text;
  }
  EXPECT_EQ(key_text({VK_OEM_PLUS, FCONTROL | FSHIFT}), L"Ctrl++");
  EXPECT_EQ(key_text({'N', FCONTROL}), L"Ctrl+N");
}

TEST(MenuKeys, AMenuWithAKeyThatDoesNotParseIsRefused) {
  Menu menu;
  menu.submenus.push_back({"Arquivo", true, {}});
  MenuItem item;
  item.id = "x";
  item.text = "X";
  item.accelerator = "CmdOrCtrl+Banana";
  menu.submenus[0].items.push_back(item);
  EXPECT_FALSE(MenuBar::create(menu));
}

std::wstring menu_text(HMENU menu, int position) {
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
  return text;
}

// What one run of the real message loop saw: the commands, the windows destroyed, whether the
// window was visible before it was shown.
struct Seen {
  std::vector<std::string> commands;
  std::vector<std::string> destroyed;
  bool hidden_before_show = false;
  HMENU menu = nullptr;
  std::vector<std::wstring> bar;
  std::wstring first_item;
  // Nothing ended the loop: the watchdog did.
  bool timed_out = false;
};

// Opens a window with the application's menu, gives it the keyboard and presses `keys`; the
// loop ends at the first command, when the window closes, or after a while (a key that reaches
// no command).
Seen press(const std::vector<Key>& keys) {
  Seen seen;
  auto made = Application::create(std::nullopt);
  EXPECT_TRUE(made);
  if (!made) return seen;
  auto& app = **made.value;
  EXPECT_TRUE(app.set_menu(build_menu(), [&](const std::string& id) {
    seen.commands.push_back(id);
    app.quit();
  }));
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 30 && !ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) {
      app.post([&] {
        seen.timed_out = true;
        app.quit();
      });
    }
  });
  int status = app.run(
      [&]() -> Result<bool> {
        auto frame = app.build_frame({"main", "Zanfo", 800, 500, 400, 300});
        if (!frame) return Result<bool>::fail(frame.error);
        HWND hwnd = (*frame.value)->hwnd();
        seen.hidden_before_show = !::IsWindowVisible(hwnd);
        seen.menu = ::GetMenu(hwnd);
        for (int i = 0; i < ::GetMenuItemCount(seen.menu); ++i) {
          seen.bar.push_back(menu_text(seen.menu, i));
        }
        seen.first_item = menu_text(::GetSubMenu(seen.menu, 0), 0);
        (*frame.value)->show();
        (*frame.value)->focus();
        ::SetFocus(hwnd);
        for (const auto& key : keys) send_key(key);
        return Result<bool>::ok(true);
      },
      [&](const std::string& label) { seen.destroyed.push_back(label); });
  ended = true;
  watchdog.join();
  EXPECT_EQ(status, 0);
  return seen;
}

TEST(MenuBar, EveryWindowHasTheMenuBarShownOnlyWithTheWindow) {
  Seen seen = press({});
  EXPECT_TRUE(seen.timed_out);
  EXPECT_TRUE(seen.hidden_before_show);
  EXPECT_EQ(seen.bar, (std::vector<std::wstring>{L"Arquivo", L"Editar", L"Ver", L"Ajuda"}));
  EXPECT_EQ(seen.first_item, L"Nova janela\tCtrl+N");
}

TEST(MenuBar, KeysReachTheirCommands) {
  struct Case {
    std::vector<Key> keys;
    std::vector<std::string> commands;
    std::vector<std::string> destroyed;
    bool timed_out = false;
  };
  const std::vector<std::string> main{"main"};
  const Case cases[] = {
      {{{'N', FCONTROL}}, {"new-window"}, main},
      {{{'R', FCONTROL}}, {"reload"}, main},
      {{{'P', FCONTROL}}, {"print"}, main},
      {{{VK_OEM_PLUS, FCONTROL}}, {"zoom-in"}, main},
      {{{VK_OEM_PLUS, FCONTROL | FSHIFT}}, {"zoom-in"}, main},
      {{{VK_ADD, FCONTROL}}, {"zoom-in"}, main},
      {{{VK_OEM_MINUS, FCONTROL}}, {"zoom-out"}, main},
      {{{'0', FCONTROL}}, {"zoom-reset"}, main},
      // Closing the only window ends the application; quitting closes every window.
      {{{'W', FCONTROL}}, {}, main},
      {{{'Q', FCONTROL}}, {}, main},
      // The page sees Ctrl+F first: no accelerator takes it from the page.
      {{{'F', FCONTROL}}, {}, main, true},
      // The menu bar from the keyboard: F10, down into "Arquivo", Enter on its first item.
      {{{VK_F10, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, {"new-window"}, main},
  };
  for (const auto& c : cases) {
    Seen seen = press(c.keys);
    EXPECT_EQ(seen.commands, c.commands) << "key " << c.keys.front().key;
    EXPECT_EQ(seen.destroyed, c.destroyed) << "key " << c.keys.front().key;
    EXPECT_EQ(seen.timed_out, c.timed_out) << "key " << c.keys.front().key;
  }
}

}  // namespace
}  // namespace zanfo::shell::win32
