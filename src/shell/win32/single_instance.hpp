// One program per session. The first launch holds a named mutex of the session for its whole
// life and keeps a message-only window of a known class; a later launch finds that window,
// lets the first launch take the foreground, hands it the request ("present a window" or "new
// window") and ends with status 0, before it has made any window or web view of its own.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/win32_text.hpp"

namespace zanfo::shell::win32 {

// What a launch asks of the program that runs already.
enum class LaunchRequest { present, new_window };

// The program's arguments, without its own name: none (present a window) or "--new-window".
// Anything else is refused, with a pt-BR text naming it.
Result<LaunchRequest> launch_request(const std::vector<std::wstring>& arguments);
// The same for this process's command line.
Result<LaunchRequest> launch_request();

class SingleInstance {
 public:
  enum class Outcome {
    first,        // this launch is the program; `instance` is held for its life
    handed_over,  // the running program took the request: end with status 0
    failed,       // neither: `error` says why; end with a non-zero status
  };
  struct Claim {
    Outcome outcome = Outcome::failed;
    std::unique_ptr<SingleInstance> instance;
    std::string error;
  };

  // Call on the UI thread, which must live as long as the program: the mutex belongs to the
  // thread that took it. `on_request` runs on that thread, from its message loop, once per
  // request a later launch handed over. `patience` bounds the wait for a program that holds the
  // mutex but has no window yet (it is starting or ending).
  static Claim claim(LaunchRequest request, std::function<void(LaunchRequest)> on_request,
                     std::chrono::milliseconds patience = std::chrono::seconds(5));

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The window later launches send to.
  HWND window() const { return window_; }

  // The session-wide names, known to every launch.
  static constexpr wchar_t mutex_name[] = L"Local\\cloud.marvet.zanfo";
  static constexpr wchar_t window_class[] = L"cloud.marvet.zanfo.instance";

 private:
  SingleInstance() = default;
  static std::unique_ptr<SingleInstance> become_first(platform::win32::UniqueHandle mutex,
                                                      std::function<void(LaunchRequest)> on_request,
                                                      std::string& error);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  platform::win32::UniqueHandle mutex_;
  HWND window_ = nullptr;
  std::function<void(LaunchRequest)> on_request_;
};

}  // namespace zanfo::shell::win32
