/*
 * Checks the application menu in two halves: the tree that build_menu returns, item by item, and
 * what handle_menu_event does for each command id. The ids join the halves, so one renamed in the
 * tree has to be renamed in the handler and here. Events run against a fake shell whose windows
 * record native calls and page scripts in separate lists. The focused flag, which the tests set by
 * hand, decides which window a command reaches.
 */
#include "menu.hpp"

#include <gtest/gtest.h>

#include "code_bridge/code_bridge.hpp"
#include "fake_shell.hpp"
#include "scripts/scripts.hpp"

namespace zanfo {
namespace {

using testing::FakeShell;
using testing::FakeWindow;
using Kind = shell::MenuItem::Kind;
using P = shell::MenuItem::Predefined;

TEST(Menu, TreeInDisplayOrder) {
  auto menu = build_menu();
  ASSERT_EQ(menu.submenus.size(), 4u);
  EXPECT_EQ(menu.submenus[0].text, "Arquivo");
  EXPECT_EQ(menu.submenus[1].text, "Editar");
  EXPECT_EQ(menu.submenus[2].text, "Ver");
  EXPECT_EQ(menu.submenus[3].text, "Ajuda");

  // Only commands have an id. Predefined items are told apart by their predefined value, and
  // separators have neither.
  struct Row {
    Kind kind;
    const char* id;
    const char* text;
    const char* accelerator;
    P predefined;
  };
  // The fatal assertion leaves only this lambda, so a submenu of the wrong length is reported and
  // the others are still checked. It also keeps the index within both lists.
  auto check = [](const shell::Submenu& submenu, std::vector<Row> rows) {
    ASSERT_EQ(submenu.items.size(), rows.size()) << submenu.text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& item = submenu.items[i];
      EXPECT_EQ(item.kind, rows[i].kind) << i;
      EXPECT_EQ(item.id, rows[i].id) << i;
      EXPECT_EQ(item.text, rows[i].text) << i;
      EXPECT_EQ(item.accelerator, rows[i].accelerator) << i;
      EXPECT_EQ(item.predefined, rows[i].predefined) << i;
      EXPECT_TRUE(item.enabled);
    }
  };
  // Only commands carry accelerators of their own. Predefined items must leave the text empty, and
  // so must separators.
  check(menu.submenus[0], {{Kind::command, "new-window", "Nova janela", "CmdOrCtrl+N", P::none},
                           {Kind::command, "reload", "Recarregar", "CmdOrCtrl+R", P::none},
                           {Kind::separator, "", "", "", P::none},
                           {Kind::predefined, "", "Fechar janela", "", P::close_window},
                           {Kind::predefined, "", "Sair", "", P::quit},
                           {Kind::separator, "", "", "", P::none},
                           {Kind::command, "print", "Imprimir…", "CmdOrCtrl+P", P::none}});
  check(menu.submenus[1], {{Kind::predefined, "", "Desfazer", "", P::undo},
                           {Kind::predefined, "", "Refazer", "", P::redo},
                           {Kind::separator, "", "", "", P::none},
                           {Kind::predefined, "", "Recortar", "", P::cut},
                           {Kind::predefined, "", "Copiar", "", P::copy},
                           {Kind::predefined, "", "Colar", "", P::paste},
                           {Kind::predefined, "", "Selecionar Tudo", "", P::select_all},
                           {Kind::separator, "", "", "", P::none},
                           {Kind::command, "find", "Localizar…", "CmdOrCtrl+F", P::none}});
  check(menu.submenus[2],
        {{Kind::command, "zoom-in", "Aumentar zoom", "CmdOrCtrl+Plus", P::none},
         {Kind::command, "zoom-out", "Diminuir zoom", "CmdOrCtrl+-", P::none},
         {Kind::command, "zoom-reset", "Tamanho normal", "CmdOrCtrl+0", P::none}});
  check(menu.submenus[3], {{Kind::command, "about", "Sobre o Zanfo Desktop", "", P::none}});

  // Only the find key reaches the page first: a page with its own search keeps Ctrl+F.
  for (const auto& submenu : menu.submenus) {
    for (const auto& item : submenu.items) EXPECT_EQ(item.page_first, item.id == "find") << item.id;
  }
  // Many keyboards give plus only as Shift with the equals key, so zoom-in also answers to equals
  // alone and to the keypad's plus.
  EXPECT_EQ(menu.submenus[2].items[0].more_accelerators,
            (std::vector<std::string>{"CmdOrCtrl+=", "CmdOrCtrl+KP_Add"}));
}

struct MenuFixture : ::testing::Test {
  FakeShell shell;
  code_bridge::Sidecars sidecars;
  code_bridge::Workers workers{shell};
  AppContext app{shell, sidecars, workers, config::default_settings()};
  // Reload works by running this script in the page, so it shows up among the received scripts and
  // not among the window calls.
  const std::string reload = "window.location.reload()";
};

TEST_F(MenuFixture, ReloadFocusedWindowOrEveryWindow) {
  auto a = shell.add_window("main");
  auto b = shell.add_window("win-2");
  b->focused = true;
  handle_menu_event(app, "reload");
  EXPECT_TRUE(a->received().empty());
  EXPECT_EQ(b->received(), std::vector<std::string>{reload});

  // With the focus gone and b's list emptied, both windows start from nothing, and each must end
  // with exactly one reload.
  b->focused = false;
  b->clear_received();
  handle_menu_event(app, "reload");
  EXPECT_EQ(a->received(), std::vector<std::string>{reload});
  EXPECT_EQ(b->received(), std::vector<std::string>{reload});
}

// Without a focused window these commands are dropped, not sent to every window as reload is. The
// same five ids run twice, and only the second round may leave a trace.
TEST_F(MenuFixture, WindowCommandsActOnTheFocusedWindowOnly) {
  auto a = shell.add_window("main");
  auto b = shell.add_window("win-2");
  for (const char* id : {"zoom-in", "zoom-out", "zoom-reset", "find", "print"}) {
    handle_menu_event(app, id);
  }
  EXPECT_TRUE(a->calls.empty());
  EXPECT_TRUE(b->calls.empty());

  b->focused = true;
  for (const char* id : {"zoom-in", "zoom-out", "zoom-reset", "find", "print"}) {
    handle_menu_event(app, id);
  }
  EXPECT_TRUE(a->calls.empty());
  // The fake records names equal to the ids, so this list shows one call for each event, in order.
  EXPECT_EQ(b->calls,
            (std::vector<std::string>{"zoom-in", "zoom-out", "zoom-reset", "find", "print"}));
}

TEST_F(MenuFixture, NewWindowOpensTheNextLabel) {
  // One open window makes the next label win-2.
  shell.add_window("main");
  handle_menu_event(app, "new-window");
  EXPECT_TRUE(shell.find_window("win-2"));
  shell.fail_build = true;
  handle_menu_event(app, "new-window");  // dropped without a word
  // Two windows, main and win-2: the failed build added none, and the handler reported nothing.
  EXPECT_EQ(shell.windows().size(), 2u);
}

TEST_F(MenuFixture, AboutRestoresFocusesThenShowsTheCard) {
  auto a = shell.add_window("main");
  auto b = shell.add_window("win-2");
  b->focused = true;
  handle_menu_event(app, "about");
  EXPECT_TRUE(a->received().empty());
  EXPECT_EQ(b->calls, (std::vector<std::string>{"unminimize", "focus"}));
  // Fatal, because the next line reads the first script.
  ASSERT_EQ(b->received().size(), 1u);
  const std::string script = b->received()[0];
  // The page must get exactly what prepare_about_script returns for the same context, with all
  // three placeholders filled in.
  EXPECT_EQ(script, prepare_about_script(app));
  for (const char* placeholder : {"__ZANFO_BUILD__", "__ZANFO_SHELL__", "__ZANFO_SETTINGS__"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(script.find("0.8.2"), std::string::npos);
  EXPECT_NE(script.find("3.24.38"), std::string::npos);
  // The settings are embedded as compact JSON with the keys in alphabetical order, and this
  // compares the exact text. Another key or other spacing would break the match.
  EXPECT_NE(
      script.find(
          R"({"serviceDomain":"marvet.cloud","serviceOrigin":"https://zanfo.marvet.cloud","shellName":"GTK"})"),
      std::string::npos);
}

// Unlike zoom or print, about falls back to an open window when none has the focus. Ids are
// matched exactly, so the capitalised one is ignored like any unknown id and the count stays at
// one.
TEST_F(MenuFixture, AboutWithoutFocusUsesAWindowAndWithoutWindowsDoesNothing) {
  handle_menu_event(app, "about");  // no window: nothing to do, nothing fails
  auto a = shell.add_window("main");
  handle_menu_event(app, "about");
  EXPECT_EQ(a->received().size(), 1u);
  handle_menu_event(app, "unknown");
  handle_menu_event(app, "About");
  EXPECT_EQ(a->received().size(), 1u);
}

}  // namespace
}  // namespace zanfo
