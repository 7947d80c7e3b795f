// The desktop facilities a window reaches outside its web view on Windows: the application's data
// folder, handing addresses to the system's default handler, and the folder picker.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zanfo::shell::win32 {

// The roaming application data folder joined with the application identifier, where the
// bindings and the window placement live; nothing when Windows cannot say. Not created here.
std::optional<std::filesystem::path> data_dir();

// Starts the handler of an address, waiting for it; called on a worker thread.
using ExternalExecutor = std::function<void(const std::wstring& uri)>;

// The executor of the program: ShellExecuteExW "open", waited for, the scheme's own handler.
void shell_execute(const std::wstring& uri);

// Hands an http, https, mailto or tel address to the system's handler on a worker thread with
// COM, so that a slow handler never holds up the window. Every other address is refused before
// any thread or handler sees it. The address reaches the handler escaped, as one argument. True
// when the address was handed over; false when it was refused, or when too many hand-overs are
// still under way (a page asking again and again must not pile up threads).
bool open_external(const std::string& uri, const ExternalExecutor& execute = shell_execute);

// The folder picker: one dialog at a time, owned by the window it was asked for.
class FolderPicker {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Done = std::function<void(std::optional<std::string>)>;

  // `post` is the UI thread's queue.
  explicit FolderPicker(Post post) : post_(std::move(post)) {}

  // Returns at once; the dialog opens from the queue, and `done` runs later on the UI thread
  // with the chosen folder's full path (UTF-8), or nothing when the user cancels, the dialog
  // fails, or a dialog is open already.
  void pick(HWND parent, Done done);

  bool open() const { return *open_; }

 private:
  Post post_;
  // Shared with the queued tasks, which may run after the picker's owner has gone.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
};

}  // namespace zanfo::shell::win32
