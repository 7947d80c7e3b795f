// The Win32 application: the UI thread as a COM single-threaded apartment (what WebView2 asks
// of the thread that owns its controllers), the Win32 message loop with the menu's accelerator
// table, the one queue other threads post to, the window registry, the menu and the saved
// placements.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/background_writer.hpp"
#include "shell/placement_store.hpp"
#include "shell/shell.hpp"
#include "shell/win32/menu_bar.hpp"
#include "shell/win32/ui_queue.hpp"
#include "shell/win32/window.hpp"

namespace zanfo::shell::win32 {

// COM on the calling thread, as a single-threaded apartment, for as long as it lives.
class ComApartment {
 public:
  ComApartment()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // False when the thread was in another apartment already, or COM failed.
  bool ok() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

class Application final : public FrameHost {
 public:
  // Makes the calling thread the UI thread. `data_dir` holds the placement file; without it
  // nothing is kept between runs.
  static Result<std::unique_ptr<Application>> create(std::optional<std::filesystem::path> data_dir);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Safe from any thread; tasks run on the UI thread in posting order.
  void post(std::function<void()> task) { queue_->post(std::move(task)); }
  bool on_ui_thread() const { return queue_->on_ui_thread(); }
  UiQueue& queue() { return *queue_; }

  // The menu of every window, and the one handler of its command items. Close and quit are the
  // application's own; the edit items give their keys to the focused window.
  Result<bool> set_menu(const Menu& menu, std::function<void(const std::string& id)> on_command);

  // A window, hidden, with the menu bar; a label in use is refused.
  Result<std::shared_ptr<Frame>> build_frame(const FrameOptions& options);
  std::vector<std::shared_ptr<Frame>> frames() const { return frames_; }
  std::shared_ptr<Frame> find_frame(const std::string& label) const;
  // The saved placement of the window's label, if any; call before its first show.
  void restore_placement(Frame& frame);

  // Every window's placement kept, every window closed, the loop ended.
  void quit();
  // Ends the loop at once with `status` (a failure that leaves nothing to show).
  void end(int status);
  // The menu as installed; null before set_menu.
  const MenuBar* menu() const { return menu_ ? &*menu_ : nullptr; }
  const PlacementStore* placements() const { return placements_.get(); }
  // Runs the message loop until the last window has closed or quit() was called. `on_ready`
  // runs first, from the loop; an error from it ends the loop at once with status 1.
  int run(std::function<Result<bool>()> on_ready,
          std::function<void(const std::string& label)> on_destroyed = {});

  // FrameHost.
  void frame_command(Frame& frame, UINT id) override;
  void frame_placement_changed(Frame& frame) override;
  void frame_destroyed(Frame& frame) override;

 private:
  Application() = default;
  void save_placements();

  std::unique_ptr<ComApartment> com_;
  std::unique_ptr<UiQueue> queue_;
  std::optional<MenuBar> menu_;
  std::function<void(const std::string&)> on_command_;
  std::function<void(const std::string&)> on_destroyed_;
  std::vector<std::shared_ptr<Frame>> frames_;
  std::unique_ptr<PlacementStore> placements_;
  std::unique_ptr<BackgroundWriter> writer_;
  bool quitting_ = false;
  int exit_status_ = 0;
};

// Presses a key with its modifiers, as the keyboard would, for the window that has the focus.
void send_key(const Key& key);

}  // namespace zanfo::shell::win32
