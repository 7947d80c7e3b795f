/*
 * Joins the Win32 loop and its native frames to one WebView2 environment. create() prepares what
 * needs no engine, run() starts the engine from inside the loop and then calls the program's own
 * start-up, and build_window() pairs a frame with a web view and records it in windows_. Events of
 * a web view come back through hooks that hold their window weakly; work from another thread, or
 * that must wait until an event has returned, goes through post(). When the engine is lost, a new
 * environment is made and the open windows get new pages. Shutdown drops the windows before the
 * environment, and both before the Win32 half.
 */
#include "shell/win32/shell_application.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "placeholders.hpp"
#include "scripts/scripts.hpp"
#include "shell/state_file.hpp"
#include "shell/win32/clipboard.hpp"
#include "shell/win32/environment.hpp"

namespace zanfo::shell::win32 {

Result<std::unique_ptr<ShellApplication>> ShellApplication::create(Setup setup) {
  using Made = Result<std::unique_ptr<ShellApplication>>;
  if (!setup.create_environment) return Made::fail("o WebView2 não foi encontrado");
  std::unique_ptr<ShellApplication> shell(new ShellApplication(std::move(setup)));
  auto app = win32::Application::create(shell->setup_.data_dir);
  if (!app) return Made::fail(app.error);
  shell->app_ = std::move(*app.value);
  shell->timers_ = std::make_unique<LoopTimers>(shell->app_->queue());
  // The picker keeps this raw pointer, which stays valid because the shell owns the picker. post()
  // goes through app_, so app_ has to be set before any task arrives.
  ShellApplication* self = shell.get();
  shell->paste_work_ = std::make_unique<OffThread>();
  shell->picker_ = std::make_unique<FolderPicker>(
      [self](std::function<void()> task) { self->post(std::move(task)); });
  // Without a data folder both zooms_ and writer_ stay null, so every use of them checks first.
  if (shell->setup_.data_dir) {
    shell->zooms_ = std::make_unique<ZoomStore>(*shell->setup_.data_dir / ".window-zoom.json");
    shell->writer_ = std::make_unique<BackgroundWriter>(write_state_file);
  }
  return Made::ok(std::move(shell));
}

// Also runs when create() fails half-way, with app_ and the other members still null; each step
// here accepts that.
ShellApplication::~ShellApplication() {
  // The off-thread work ends first: it posts to the queue, which goes with the Win32 half.
  paste_work_.reset();
  // The pages and the engine go while COM and the UI thread's windows are still there.
  windows_.clear();
  environment_.Reset();
  if (writer_) writer_->flush();
}

// A closed window stays in windows_ until run()'s destroy handler takes it out, so closed ones are
// skipped here and in find().
std::vector<WindowPtr> ShellApplication::windows() const {
  std::vector<WindowPtr> open;
  for (const auto& w : windows_) {
    if (w->is_open()) open.push_back(w);
  }
  return open;
}

std::shared_ptr<ShellWindow> ShellApplication::find(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->label() == label && w->is_open()) return w;
  }
  return nullptr;
}

WindowPtr ShellApplication::find_window(const std::string& label) const {
  return find(label);
}

std::string ShellApplication::relay_script() const {
  const auto& s = setup_.settings;
  nlohmann::json origins = {s.service_origin, s.local_scheme + "://" + s.local_host};
  if (!s.dev_server_origin.empty()) origins.push_back(s.dev_server_origin);
  // An explicit array, so that no menu gives "[]" in the script; a default JSON value would be
  // written as "null".
  nlohmann::json keys = nlohmann::json::array();
  if (const auto* menu = app_->menu()) {
    for (const auto& [key, id] : menu->page_first_keys()) {
      // One entry is the key, then Ctrl, Shift and Alt as booleans: Ctrl+Shift gives [key, true,
      // true, false]. The entries keep the order of page_first_keys(), because the page_first_key
      // hook later finds the command by its index in that same list.
      keys.push_back({key.key, (key.modifiers & FCONTROL) != 0, (key.modifiers & FSHIFT) != 0,
                      (key.modifiers & FALT) != 0});
    }
  }
  std::string relay(scripts::webview2_relay());
  relay = config::fill_placeholder(relay, "__ZANFO_BRIDGE_ORIGINS__", origins.dump());
  return config::fill_placeholder(relay, "__ZANFO_PAGE_FIRST_KEYS__", keys.dump());
}

// Fails before the engine has started and also while a lost one is being replaced, since
// environment_ is empty then too. The page is attached before show(), which is what starts its
// first load; a window built with visible unset loads nothing until it is shown.
Result<WindowPtr> ShellApplication::build_window(const WindowOptions& options) {
  if (!environment_) return Result<WindowPtr>::fail("o WebView2 ainda não começou");
  auto frame = app_->build_frame({options.label, options.title, options.width, options.height,
                                  options.min_width, options.min_height});
  if (!frame) return Result<WindowPtr>::fail(frame.error);
  auto window = std::make_shared<ShellWindow>(*frame.value, options);
  window->attach(make_web_view(window, setup_.settings.start_uri(options.start_path)));
  windows_.push_back(window);
  if (options.visible) window->show();
  return Result<WindowPtr>::ok(window);
}

std::shared_ptr<WebView> ShellApplication::make_web_view(const std::shared_ptr<ShellWindow>& window,
                                                         std::string start_uri) {
  const WindowOptions& options = window->options();
  // The window owns its web view and the view holds these hooks, so a shared pointer here would be
  // a cycle that keeps both alive.
  std::weak_ptr<ShellWindow> weak = window;
  WebView::Setup setup;
  setup.parent = window->frame().hwnd();
  setup.settings = setup_.settings;
  setup.start_uri = std::move(start_uri);
  // Filled once: the origins and the menu's page-first keys do not change while the program runs.
  if (relay_.empty()) relay_ = relay_script();
  setup.relay_script = relay_;
  // Zoom is kept by label, so a new window with a label used before opens at the level last stored
  // for it.
  if (zooms_) setup.zoom = zooms_->get(options.label);
  setup.timers = timers_.get();

  WebView::Hooks hooks;
  hooks.navigation_policy = options.navigation_policy;
  hooks.bridge_policy = options.bridge_policy;
  hooks.on_load = [weak, on_load = options.on_page_load](const std::string& uri, LoadEvent event) {
    if (auto self = weak.lock(); self && on_load) on_load(self, uri, event);
  };
  hooks.on_message = [weak, on_message = options.on_page_message](std::string document,
                                                                  std::string text) {
    if (auto self = weak.lock(); self && on_message) {
      on_message(self, std::move(document), std::move(text));
    }
  };
  hooks.on_paste = [this, weak](std::string document) {
    auto self = weak.lock();
    if (!self || !self->is_open()) return;
    // Copied out of the clipboard at once (it is the user's, and other programs wait for it);
    // made a PNG and Base64 off the UI thread: a screenshot of a large screen takes a while.
    auto image = take_clipboard_image();
    if (!image) return;
    // Three steps: the clipboard is read on the UI thread, the encoding runs on the worker, and
    // the result is posted back to the UI thread. The window may close during the encoding, so it
    // is looked up and checked again at the end. Bytes that are not a DIB are encoded as they are;
    // a failed conversion drops the paste.
    paste_work_->post([this, weak, document = std::move(document), image = std::move(*image)] {
      std::optional<std::string> png = image.bytes;
      if (image.format == ClipboardImage::Format::dib) png = png_from_dib(image.bytes);
      auto encoded = png ? base64(*png) : std::nullopt;
      if (!encoded) return;
      post([weak, document, encoded = std::move(*encoded)]() mutable {
        auto self = weak.lock();
        if (!self || !self->is_open()) return;
        self->deliver_to_bridge(
            {BridgeDelivery::Kind::pasted_image, document, {}, false, std::move(encoded), {}});
      });
    });
  };
  hooks.menu_key = [this, weak](const Key& key) {
    const auto* menu = app_->menu();
    auto id = menu ? menu->command_for(key) : std::nullopt;
    if (!id) return false;
    // Run from the loop, not from inside the engine's event.
    post([this, weak, id = *id] {
      if (auto self = weak.lock(); self && self->is_open()) app_->frame_command(self->frame(), id);
    });
    return true;
  };
  // The index counts from 0 in the list the relay script was given: 1 means the second key there.
  // It comes from the page, so it is checked against the list's size before use.
  hooks.page_first_key = [this, weak](std::size_t index) {
    const auto* menu = app_->menu();
    if (!menu || index >= menu->page_first_keys().size()) return;
    if (auto self = weak.lock(); self && self->is_open()) {
      app_->frame_command(self->frame(), menu->page_first_keys()[index].second);
    }
  };
  hooks.open_external = [this](const std::string& uri) { return open_external(uri); };
  hooks.zoom_changed = [this, label = options.label](double level) {
    if (!zooms_) return;
    zooms_->put(label, level);
    save_zoom();
  };
  hooks.engine_lost = [this] { engine_lost(); };
  return WebView::create(environment_.Get(), std::move(setup), std::move(hooks));
}

// Calls `started` from the environment's completion callback. A version that can't be read is no
// failure: shell_version() then keeps its earlier text, empty at first.
void ShellApplication::start_engine(std::function<void(Result<bool>)> started) {
  create_environment(setup_.create_environment, setup_.profile_dir.wstring(), setup_.settings,
                     [this, started](Result<ComPtr<ICoreWebView2Environment>> made) {
                       if (!made) return started(Result<bool>::fail(made.error));
                       environment_ = std::move(*made.value);
                       LPWSTR version = nullptr;
                       if (SUCCEEDED(environment_->get_BrowserVersionString(&version))) {
                         browser_version_ = take_text(version);
                       }
                       started(Result<bool>::ok(true));
                     });
}

void ShellApplication::engine_lost() {
  // Every window reports it; one new engine serves them all.
  if (restarting_) return;
  // Set before the message box below, which runs its own message loop: reports from other windows
  // can arrive while it is open and must not start a second restart. It stays set when the program
  // gives up.
  restarting_ = true;
  environment_.Reset();
  if (!engine_restarts_.take(ReloadBudget::Clock::now())) {
    std::fprintf(stderr,
                 "zanfo-desktop: o WebView2 parou várias vezes seguidas; o Zanfo Desktop "
                 "vai fechar\n");
    ::MessageBoxW(nullptr,
                  L"O componente que mostra as páginas (Microsoft Edge WebView2) parou várias "
                  L"vezes seguidas. O Zanfo Desktop vai fechar; abra-o de novo.",
                  L"Zanfo", MB_OK | MB_ICONERROR);
    return app_->end(1);
  }
  start_engine([this](Result<bool> started) {
    restarting_ = false;
    if (!started) {
      std::fprintf(stderr, "zanfo-desktop: %s\n", started.error.c_str());
      return app_->end(1);
    }
    // Each window comes back at the page it showed, if it may load inside, else at its start.
    for (const auto& window : windows_) {
      if (!window->is_open()) continue;
      std::string page = window->web_view() ? window->web_view()->last_page() : std::string();
      const auto& policy = window->options().navigation_policy;
      if (page.empty() || !policy || !policy(page)) {
        page = setup_.settings.start_uri(window->options().start_path);
      }
      window->attach(make_web_view(window, page));
    }
  });
}

void ShellApplication::save_zoom() {
  if (zooms_ && writer_ && zooms_->replaceable()) {
    writer_->write(zooms_->path(), zooms_->serialized());
  }
}

void ShellApplication::restore_placement(const WindowPtr& window) {
  if (!window) return;
  // The label leads to the ShellWindow, which has the frame; comparing pointers then rules out
  // another open window that has taken the same label. A closed window is not found and nothing
  // happens.
  if (auto found = find(window->label()); found && found.get() == window.get()) {
    app_->restore_placement(found->frame());
  }
}

void ShellApplication::notify(const std::string& title, const std::string& body,
                              const std::string& window_label) {
  // Made at the first notification. If creation fails, this notification is dropped and the next
  // call tries again.
  if (!notifier_) {
    notifier_ = Notifier::create([this](const std::string& label) {
      if (hooks_.on_notification_activated) hooks_.on_notification_activated(label);
    });
  }
  if (notifier_) notifier_->notify(title, body, window_label);
}

void ShellApplication::pick_folder(const WindowPtr& parent,
                                   std::function<void(std::optional<std::string>)> done) {
  HWND owner = nullptr;
  if (parent) {
    if (auto found = find(parent->label()); found && found.get() == parent.get()) {
      owner = found->frame().hwnd();
    }
  }
  // A parent that is missing or already closed leaves the owner null, and the folder is still
  // asked for.
  picker_->pick(owner, std::move(done));
}

bool ShellApplication::open_external(const std::string& uri) {
  // This check comes before either handler, so an address it refuses does not reach the one given
  // in Setup either.
  if (!openable_externally(uri)) return false;
  if (setup_.open_external) return setup_.open_external(uri);
  return win32::open_external(uri);
}

void ShellApplication::launched(LaunchRequest request) {
  // A launch during start-up is kept until there is a program to hand it to.
  if (!ready_) {
    early_launches_.push_back(request);
    return;
  }
  if (request == LaunchRequest::new_window) {
    if (hooks_.on_new_window) hooks_.on_new_window();
    return;
  }
  // Present: the main window, or another, or a new main window when none is open.
  if (hooks_.on_notification_activated) hooks_.on_notification_activated("main");
}

Result<bool> ShellApplication::set_menu(const Menu& menu,
                                        std::function<void(const std::string& id)> on_command) {
  return app_->set_menu(menu, std::move(on_command));
}

int ShellApplication::run(RunHooks hooks) {
  hooks_ = hooks;
  if (setup_.launches) {
    *setup_.launches = [this](LaunchRequest request) { launched(request); };
  }
  // Returns success at once, while the engine is still starting. A later failure, of the engine or
  // of the program's start-up, ends the loop with status 1 instead.
  auto on_ready = [this, ready = hooks.on_ready]() -> Result<bool> {
    // The engine first; the program's own start-up once it is there.
    start_engine([this, ready](Result<bool> started) {
      if (!started) {
        std::fprintf(stderr, "zanfo-desktop: %s\n", started.error.c_str());
        return app_->end(1);
      }
      if (ready) {
        auto made = ready();
        if (!made) {
          std::fprintf(stderr, "zanfo-desktop: %s\n", made.error.c_str());
          return app_->end(1);
        }
      }
      // Set before the replay; otherwise launched() would put each request back in the list. The
      // list is moved out first, so the loop walks a copy that nothing else changes.
      ready_ = true;
      auto early = std::move(early_launches_);
      early_launches_.clear();
      for (auto request : early) launched(request);
    });
    return Result<bool>::ok(true);
  };
  auto on_destroyed = [this, destroyed = hooks.on_window_destroyed](const std::string& label) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      // The label alone is not enough: a new window may already be open under the same one, and it
      // must stay.
      if ((*it)->label() == label && !(*it)->is_open()) {
        // Released from the queue: the window's procedure is still running.
        post([gone = std::move(*it)] {});
        windows_.erase(it);
        break;
      }
    }
    // Called after the removal, so the program's handler no longer finds the destroyed window in
    // windows_.
    if (destroyed) destroyed(label);
  };
  int status = app_->run(std::move(on_ready), std::move(on_destroyed));
  // Cleared as soon as the loop ends, because the shared function captures `this` and its other
  // holders may outlive this object. on_exit still runs with the windows and the engine in place;
  // they go after it, and the pending state is flushed last.
  if (setup_.launches) *setup_.launches = nullptr;
  if (hooks.on_exit) hooks.on_exit();
  notifier_.reset();
  windows_.clear();
  environment_.Reset();
  if (writer_) writer_->flush();
  return status;
}

}  // namespace zanfo::shell::win32
