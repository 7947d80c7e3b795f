// One native top-level window: created hidden, its menu bar, its placement, its life cycle. The
// web view's controller is to live inside it; until then the window shows the splash's colour.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/placement_store.hpp"

namespace zanfo::shell::win32 {

class Frame;

// What a window reaches of the application. Called on the UI thread.
class FrameHost {
 public:
  // A menu item was chosen or its key pressed in the window.
  virtual void frame_command(Frame& frame, UINT id) = 0;
  // The window's placement settled after a move or resize, or the window is about to close.
  virtual void frame_placement_changed(Frame& frame) = 0;
  // The native window is gone.
  virtual void frame_destroyed(Frame& frame) = 0;

 protected:
  ~FrameHost() = default;
};

// What fills a window's client area (the web view): told of its size, the focus, and the
// window's end while the window still exists.
class FrameContent {
 public:
  virtual void frame_resized(const RECT& client) = 0;
  virtual void frame_focused() = 0;
  virtual void frame_destroying() = 0;

 protected:
  ~FrameContent() = default;
};

struct FrameOptions {
  std::string label;
  std::string title;
  int width = 0;  // client area, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class Frame {
 public:
  // Creates the window hidden, with `menu` as its menu bar (the window owns it from then on).
  // Nothing when Windows refuses the window.
  static std::shared_ptr<Frame> create(const FrameOptions& options, HMENU menu, FrameHost& host);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  const std::string& label() const { return options_.label; }
  HWND hwnd() const { return hwnd_; }
  bool is_open() const { return hwnd_ != nullptr; }

  // Before the first show: where and how the window appears.
  void restore(const Placement& saved);
  void show();
  // Asks the window to close, as its close button does: placement captured, then destroyed.
  void close();
  void focus();
  void unminimize();
  bool has_focus() const;
  // What fills the client area from now on; null for nothing.
  void set_content(FrameContent* content);
  // Where the window is now, as the placement store keeps it; nothing before its first show.
  std::optional<Placement> placement() const;

 private:
  Frame(FrameOptions options, FrameHost& host) : options_(std::move(options)), host_(host) {}
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  friend bool register_frame_class();
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  FrameOptions options_;
  FrameHost& host_;
  FrameContent* content_ = nullptr;
  HWND hwnd_ = nullptr;
  int first_show_ = SW_SHOWNORMAL;
  bool shown_ = false;
};

}  // namespace zanfo::shell::win32
