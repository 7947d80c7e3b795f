/*
 * Describes the menu as plain data and carries out its commands. The small builders fill in menu
 * items, build_menu() arranges them, and the id of a chosen command comes back to
 * handle_menu_event(), which is the only link between the two: an id has to be spelled the same in
 * both. Commands act on the focused window, and some have a fallback when no window has the focus.
 */
#include "menu.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "placeholders.hpp"
#include "scripts/scripts.hpp"

namespace zanfo {
namespace {

using shell::MenuItem;

MenuItem command(std::string id, std::string text, std::string accelerator = {}) {
  MenuItem item;
  item.kind = MenuItem::Kind::command;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  return item;
}

// Wraps a finished item, as also() does, so a flag or further shortcuts can be added inside the
// nested lists of build_menu().
MenuItem page_first(MenuItem item) {
  item.page_first = true;
  return item;
}

MenuItem also(MenuItem item, std::vector<std::string> accelerators) {
  item.more_accelerators = std::move(accelerators);
  return item;
}

// Such an item carries a kind and no id, so handle_menu_event() has no branch for it.
MenuItem predefined(MenuItem::Predefined which, std::string text) {
  MenuItem item;
  item.kind = MenuItem::Kind::predefined;
  item.predefined = which;
  item.text = std::move(text);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::separator;
  return item;
}

// Null when no window has the focus, for instance while the user is in another program; each
// caller decides what that means.
shell::WindowPtr focused_window(const shell::Shell& shell) {
  for (const auto& w : shell.windows()) {
    if (w->has_focus()) return w;
  }
  return nullptr;
}

}  // namespace

shell::Menu build_menu() {
  using P = MenuItem::Predefined;
  shell::Menu menu;
  menu.submenus.push_back(
      {"Arquivo",
       true,
       {command("new-window", "Nova janela", "CmdOrCtrl+N"),
        command("reload", "Recarregar", "CmdOrCtrl+R"), separator(),
        predefined(P::close_window, "Fechar janela"), predefined(P::quit, "Sair"), separator(),
        command("print", "Imprimir…", "CmdOrCtrl+P")}});
  menu.submenus.push_back(
      {"Editar",
       true,
       {predefined(P::undo, "Desfazer"), predefined(P::redo, "Refazer"), separator(),
        predefined(P::cut, "Recortar"), predefined(P::copy, "Copiar"),
        predefined(P::paste, "Colar"), predefined(P::select_all, "Selecionar Tudo"), separator(),
        // A page with its own search keeps Ctrl+F.
        page_first(command("find", "Localizar…", "CmdOrCtrl+F"))}});
  // Each zoom command has further shortcuts for the numeric keypad, and zooming in also takes "=",
  // which shares a key with "+" on many keyboards.
  menu.submenus.push_back(
      {"Ver",
       true,
       {also(command("zoom-in", "Aumentar zoom", "CmdOrCtrl+Plus"),
             {"CmdOrCtrl+=", "CmdOrCtrl+KP_Add"}),
        also(command("zoom-out", "Diminuir zoom", "CmdOrCtrl+-"), {"CmdOrCtrl+KP_Subtract"}),
        also(command("zoom-reset", "Tamanho normal", "CmdOrCtrl+0"), {"CmdOrCtrl+KP_0"})}});
  menu.submenus.push_back({"Ajuda", true, {command("about", "Sobre o Zanfo Desktop")}});
  return menu;
}

std::string prepare_about_script(const AppContext& app) {
  // The settings go in as a JSON object literal, so no value can break out of it.
  nlohmann::json settings = {{"serviceOrigin", app.settings.service_origin},
                             {"serviceDomain", app.settings.service_domain},
                             {"shellName", app.shell.shell_name()}};
  // The replace handler turns invalid UTF-8 in a setting into the replacement character; the
  // default handler would throw here.
  std::string script = config::fill_placeholder(
      scripts::about(), "__ZANFO_SETTINGS__",
      settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  script =
      config::fill_placeholder(script, "__ZANFO_BUILD__", config::identity().version.to_string());
  return config::fill_placeholder(script, "__ZANFO_SHELL__", app.shell.shell_version());
}

void handle_menu_event(AppContext& app, const std::string& id) {
  using Zoom = shell::Window::Zoom;
  // Commands that need nothing but a window sit in this table, built once on first use. The
  // transparent comparator is not needed for lookups by std::string.
  static const std::map<std::string, std::function<void(shell::Window&)>, std::less<>> per_window =
      {
          {"zoom-in", [](shell::Window& w) { w.zoom(Zoom::in); }},
          {"zoom-out", [](shell::Window& w) { w.zoom(Zoom::out); }},
          {"zoom-reset", [](shell::Window& w) { w.zoom(Zoom::reset); }},
          {"find", [](shell::Window& w) { w.find_in_page(); }},
          {"print", [](shell::Window& w) { w.print(); }},
      };
  if (auto it = per_window.find(id); it != per_window.end()) {
    // These act on the window the user is looking at; with none focused there is nothing to do.
    if (auto window = focused_window(app.shell)) it->second(*window);
    // A known id ends here even when no window was focused, so it never reaches the branches
    // below.
    return;
  }
  if (id == "new-window") {
    // A window that cannot be built is dropped without a word, as the menu has no place for it.
    (void)open_new_window(app);
  } else if (id == "reload") {
    const std::string reload = "window.location.reload()";
    if (auto window = focused_window(app.shell)) {
      window->evaluate_script(reload);
    } else {
      // Without a focused window, reload goes to all windows, unlike the commands in the table,
      // which then do nothing.
      for (const auto& w : app.shell.windows()) w->evaluate_script(reload);
    }
  } else if (id == "about") {
    std::string script = prepare_about_script(app);
    auto window = focused_window(app.shell);
    if (!window) {
      // The about script needs one page to run in, so the first listed window stands in for a
      // focused one; with no window at all the command ends quietly.
      auto all = app.shell.windows();
      if (all.empty()) return;
      window = all.front();
    }
    // The window is brought up before the script runs, so that what the script shows is not left
    // in a minimized window.
    window->unminimize();
    window->focus();
    window->evaluate_script(std::move(script));
  }
}

}  // namespace zanfo
