/*
 * Runs the UI thread's windows from creation to exit: create() sets up COM, the queue and the
 * optional placement store, and run() pumps messages until a quit message arrives. Frames report
 * back through the FrameHost calls, which route menu commands, record placements and drop
 * destroyed windows from frames_. The ways out share quitting_, so that windows destroyed during
 * an exit do not post a further quit message. Call set_menu before build_frame, since a frame is
 * handed its menu only at creation.
 */
#include "shell/win32/application.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "shell/state_file.hpp"

namespace zanfo::shell::win32 {

Result<std::unique_ptr<Application>> Application::create(
    std::optional<std::filesystem::path> data_dir) {
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<Application> app(new Application());
  app->com_ = std::make_unique<ComApartment>();
  if (!app->com_->ok()) {
    return Result<std::unique_ptr<Application>>::fail(
        "o COM não pôde ser iniciado na linha de execução da interface");
  }
  app->queue_ = UiQueue::create();
  if (!app->queue_) {
    return Result<std::unique_ptr<Application>>::fail("a fila da interface não foi criada");
  }
  // Without a folder both pointers stay null, and restoring and saving placements do nothing.
  if (data_dir) {
    app->placements_ = std::make_unique<PlacementStore>(*data_dir / ".window-state.json");
    app->writer_ = std::make_unique<BackgroundWriter>(write_state_file);
  }
  return Result<std::unique_ptr<Application>>::ok(std::move(app));
}

Application::~Application() {
  // Windows first (their procedures call back here), then the queue's window, then COM.
  auto frames = std::move(frames_);
  // The registry is already empty here, so a frame_destroyed during the clear finds nothing to
  // erase.
  frames.clear();
  if (writer_) writer_->flush();
}

Result<bool> Application::set_menu(const Menu& menu,
                                   std::function<void(const std::string& id)> on_command) {
  // Built before anything is replaced: a refused menu leaves the earlier menu and handler in
  // place.
  auto bar = MenuBar::create(menu);
  if (!bar) return Result<bool>::fail(bar.error);
  menu_.emplace(std::move(*bar.value));
  on_command_ = std::move(on_command);
  return Result<bool>::ok(true);
}

Result<std::shared_ptr<Frame>> Application::build_frame(const FrameOptions& options) {
  // Only open windows count, so the label of a closed one can be used again.
  if (find_frame(options.label)) {
    return Result<std::shared_ptr<Frame>>::fail("a janela \"" + options.label + "\" já existe");
  }
  auto frame = Frame::create(options, menu_ ? menu_->build() : nullptr, *this);
  if (!frame) {
    return Result<std::shared_ptr<Frame>>::fail("o Windows não criou a janela \"" + options.label +
                                                "\"");
  }
  frames_.push_back(frame);
  return Result<std::shared_ptr<Frame>>::ok(std::move(frame));
}

std::shared_ptr<Frame> Application::find_frame(const std::string& label) const {
  for (const auto& f : frames_) {
    if (f->label() == label && f->is_open()) return f;
  }
  return nullptr;
}

void Application::restore_placement(Frame& frame) {
  if (!placements_) return;
  if (auto saved = placements_->get(frame.label())) frame.restore(*saved);
}

void Application::save_placements() {
  if (placements_ && writer_ && placements_->replaceable()) {
    writer_->write(placements_->path(), placements_->serialized());
  }
}

void Application::frame_placement_changed(Frame& frame) {
  if (!placements_) return;
  if (auto now = frame.placement()) {
    placements_->put(frame.label(), *now);
    save_placements();
  }
}

void Application::frame_command(Frame& frame, UINT id) {
  const MenuItem* item = menu_ ? menu_->item(id) : nullptr;
  if (!item || !item->enabled) return;
  using P = MenuItem::Predefined;
  switch (item->predefined) {
    case P::close_window:
      frame.close();
      return;
    case P::quit:
      quit();
      return;
    case P::undo:
    case P::redo:
    case P::cut:
    case P::copy:
    case P::paste:
    case P::select_all:
      // The web view has no call for these: its own key, pressed for it, keeps a paste the
      // page's trusted paste.
      if (auto key = predefined_key(item->predefined)) send_key(*key);
      return;
    case P::none:
      break;
  }
  if (on_command_) on_command_(item->id);
}

void Application::frame_destroyed(Frame& frame) {
  const std::string label = frame.label();
  auto it = std::find_if(frames_.begin(), frames_.end(),
                         [&frame](const auto& f) { return f.get() == &frame; });
  if (it != frames_.end()) {
    // Released from the queue: the window's procedure is still running on this object.
    post([gone = std::move(*it)] {});
    // Erased before the handler runs, so frames() no longer shows it this window. If the handler
    // builds a new one, frames_ is not empty below and the application goes on.
    frames_.erase(it);
  }
  if (on_destroyed_) on_destroyed_(label);
  // The last window gone ends the application, as on Linux.
  if (frames_.empty() && !quitting_) {
    quitting_ = true;
    ::PostQuitMessage(exit_status_);
  }
}

void Application::quit() {
  if (quitting_) return;
  // Placements are read while the windows still exist, then saved once for all of them.
  for (const auto& f : frames_) {
    if (auto now = f->placement(); now && placements_) placements_->put(f->label(), *now);
  }
  save_placements();
  quitting_ = true;
  // DestroyWindow calls back into frame_destroyed before it returns, and that erases from frames_;
  // looping over a copy keeps the iterators valid and the frames alive.
  auto frames = frames_;
  for (const auto& f : frames) {
    if (f->is_open()) ::DestroyWindow(f->hwnd());
  }
  ::PostQuitMessage(exit_status_);
}

void Application::end(int status) {
  exit_status_ = status;
  if (quitting_) return;
  quitting_ = true;
  auto frames = frames_;
  // Unlike quit(), this takes no placements before destroying the windows.
  for (const auto& f : frames) {
    if (f->is_open()) ::DestroyWindow(f->hwnd());
  }
  ::PostQuitMessage(status);
}

int Application::run(std::function<Result<bool>()> on_ready,
                     std::function<void(const std::string& label)> on_destroyed) {
  on_destroyed_ = std::move(on_destroyed);
  // Posted rather than called, so that it runs inside the loop, after tasks queued earlier.
  post([this, on_ready = std::move(on_ready)] {
    if (!on_ready) return;
    auto ready = on_ready();
    if (!ready) {
      std::fprintf(stderr, "zanfo-desktop: %s\n", ready.error.c_str());
      exit_status_ = 1;
      quitting_ = true;
      ::PostQuitMessage(1);
    }
  });
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The menu's keys in whichever of our windows the message is for.
    HWND top = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    // Messages usually name a child window, hence the climb to its root. Roots outside frames_,
    // such as a system dialog, keep their keys for themselves. A translated key has already become
    // a command and must not be dispatched again.
    if (top && menu_ && menu_->accelerators() &&
        std::any_of(frames_.begin(), frames_.end(),
                    [top](const auto& f) { return f->hwnd() == top; }) &&
        ::TranslateAcceleratorW(top, menu_->accelerators(), &msg)) {
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (writer_) writer_->flush();
  // GetMessageW returns 0 for the quit message, whose wParam is the status given to
  // PostQuitMessage.
  return static_cast<int>(msg.wParam);
}

void send_key(const Key& key) {
  // Gathered first and sent in one call, so that real keystrokes cannot fall in between. Ctrl+C
  // makes four entries: Control down, C down, C up, Control up.
  std::vector<INPUT> inputs;
  auto press = [&inputs](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
  };
  const std::pair<BYTE, WORD> modifiers[] = {
      {FCONTROL, VK_CONTROL}, {FSHIFT, VK_SHIFT}, {FALT, VK_MENU}};
  for (auto [flag, vk] : modifiers) {
    if (key.modifiers & flag) press(vk, false);
  }
  press(key.key, false);
  press(key.key, true);
  for (auto [flag, vk] : modifiers) {
    if (key.modifiers & flag) press(vk, true);
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace zanfo::shell::win32
