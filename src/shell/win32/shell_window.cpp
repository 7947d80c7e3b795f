#include "shell/win32/shell_window.hpp"

#include <utility>

namespace zanfo::shell::win32 {

ShellWindow::~ShellWindow() {
  frame_->set_content(nullptr);
  if (view_) view_->close();
}

void ShellWindow::attach(std::shared_ptr<WebView> view) {
  if (view_) view_->close();
  view_ = std::move(view);
  frame_->set_content(this);
  if (started_ && view_) view_->load_start();
}

void ShellWindow::evaluate_script(std::string script) {
  if (view_ && is_open()) view_->evaluate(std::move(script));
}

void ShellWindow::deliver_to_bridge(BridgeDelivery delivery, std::function<void()> done) {
  if (!view_ || !is_open()) {
    if (done) done();
    return;
  }
  view_->deliver(std::move(delivery), std::move(done));
}

void ShellWindow::focus() {
  frame_->focus();
  if (view_) view_->focus();
}

void ShellWindow::show() {
  if (!is_open()) return;
  // The window goes on the screen in the splash's colour, where it was last; its first page
  // loads from then on.
  frame_->show();
  if (!started_ && view_) {
    started_ = true;
    view_->load_start();
  }
}

void ShellWindow::zoom(Zoom change) {
  if (view_ && is_open()) view_->zoom(change);
}

void ShellWindow::find_in_page() {
  if (view_ && is_open()) view_->find();
}

void ShellWindow::print() {
  if (view_ && is_open()) view_->print();
}

void ShellWindow::frame_resized(const RECT& client) {
  if (view_) view_->resize(client);
}

void ShellWindow::frame_focused() {
  if (view_) view_->focus();
}

void ShellWindow::frame_destroying() {
  // The controller goes while its parent window still exists.
  if (view_) view_->close();
}

}  // namespace zanfo::shell::win32
