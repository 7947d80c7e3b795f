// The seam's window on Windows: the native window (Frame) and the web view that fills it.
#pragma once

#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "shell/win32/web_view.hpp"
#include "shell/win32/window.hpp"

namespace zanfo::shell::win32 {

class ShellWindow final : public Window, public FrameContent {
 public:
  ShellWindow(std::shared_ptr<Frame> frame, WindowOptions options)
      : frame_(std::move(frame)), options_(std::move(options)) {}
  ~ShellWindow() override;
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // The page, once it is made; the window fills it with itself from then on. A page made for a
  // window already shown (a new engine) loads at once.
  void attach(std::shared_ptr<WebView> view);
  const WindowOptions& options() const { return options_; }
  Frame& frame() { return *frame_; }
  WebView* web_view() { return view_.get(); }

  const std::string& label() const override { return options_.label; }
  bool is_open() const override { return frame_->is_open(); }
  void evaluate_script(std::string script) override;
  void deliver_to_bridge(BridgeDelivery delivery, std::function<void()> done = {}) override;
  bool has_focus() const override { return frame_->has_focus(); }
  void unminimize() override { frame_->unminimize(); }
  void focus() override;
  void show() override;
  void close() override { frame_->close(); }
  void zoom(Zoom change) override;
  void find_in_page() override;
  void print() override;

  // FrameContent.
  void frame_resized(const RECT& client) override;
  void frame_focused() override;
  void frame_destroying() override;

 private:
  std::shared_ptr<Frame> frame_;
  WindowOptions options_;
  std::shared_ptr<WebView> view_;
  bool started_ = false;
};

}  // namespace zanfo::shell::win32
