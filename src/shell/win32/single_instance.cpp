#include "shell/win32/single_instance.hpp"

#include <shellapi.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "shell/win32/window_class.hpp"

namespace zanfo::shell::win32 {

namespace {

using platform::win32::error_text;
using platform::win32::narrow;
using platform::win32::UniqueHandle;

// What a later launch sends. Any program of the session may send this window anything, so a
// request counts only when its tag, size and bytes are exactly one of these.
constexpr ULONG_PTR request_tag = 0x7A616E66;  // "zanf"
constexpr std::string_view present_text = "cloud.marvet.zanfo present";
constexpr std::string_view new_window_text = "cloud.marvet.zanfo new-window";
// Posted to itself: the request runs from the loop, after the sender has been answered.
constexpr UINT run_request = WM_APP + 2;

std::string_view request_text(LaunchRequest request) {
  return request == LaunchRequest::new_window ? new_window_text : present_text;
}

bool matches(const COPYDATASTRUCT& data, std::string_view text) {
  return data.dwData == request_tag && data.cbData == text.size() && data.lpData &&
         std::memcmp(data.lpData, text.data(), text.size()) == 0;
}

enum class Sent { taken, window_gone, failed };

Sent send_request(HWND window, LaunchRequest request, std::string& error) {
  // This launch has the foreground right (the user just started it); the running program
  // needs it to bring its window to the front.
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process) ::AllowSetForegroundWindow(process);
  const std::string_view text = request_text(request);
  COPYDATASTRUCT data{};
  data.dwData = request_tag;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = const_cast<char*>(text.data());
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &answer)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_INVALID_WINDOW_HANDLE) return Sent::window_gone;
    error = code == ERROR_TIMEOUT || code == 0
                ? "o Zanfo Desktop já aberto não respondeu"
                : "o Zanfo Desktop já aberto não pôde ser avisado: " + error_text(code);
    return Sent::failed;
  }
  if (answer != TRUE) {
    error = "o Zanfo Desktop já aberto recusou o pedido";
    return Sent::failed;
  }
  return Sent::taken;
}

}  // namespace

Result<LaunchRequest> launch_request(const std::vector<std::wstring>& arguments) {
  LaunchRequest request = LaunchRequest::present;
  for (const auto& argument : arguments) {
    if (argument != L"--new-window") {
      return Result<LaunchRequest>::fail("opção desconhecida: " + narrow(argument));
    }
    request = LaunchRequest::new_window;
  }
  return Result<LaunchRequest>::ok(request);
}

Result<LaunchRequest> launch_request() {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!argv) return Result<LaunchRequest>::ok(LaunchRequest::present);
  std::vector<std::wstring> arguments(argv + (count > 0 ? 1 : 0), argv + count);
  ::LocalFree(argv);
  return launch_request(arguments);
}

SingleInstance::Claim SingleInstance::claim(LaunchRequest request,
                                            std::function<void(LaunchRequest)> on_request,
                                            std::chrono::milliseconds patience) {
  Claim claim;
  // Asked for as its owner: a program that ends in any way (a crash included) gives it up, and
  // a launch that waits for it then becomes the program itself.
  UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, mutex_name));
  if (!mutex) {
    claim.error = "não foi possível verificar se o Zanfo Desktop já está aberto: " +
                  error_text(::GetLastError());
    return claim;
  }
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The program that holds the mutex makes its window right after; while it starts (or ends),
  // there is no window yet (or any more): look again for a short while.
  while (existed) {
    if (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class, nullptr)) {
      switch (send_request(window, request, claim.error)) {
        case Sent::taken:
          claim.outcome = Outcome::handed_over;
          return claim;
        case Sent::failed:
          return claim;
        case Sent::window_gone:
          break;
      }
    }
    DWORD waited = ::WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) break;  // that program has ended
    if (std::chrono::steady_clock::now() >= deadline) {
      claim.error =
          "outro Zanfo Desktop está abrindo ou fechando e não respondeu; tente de novo em "
          "instantes";
      return claim;
    }
    ::Sleep(50);
  }
  claim.instance = become_first(std::move(mutex), std::move(on_request), claim.error);
  if (claim.instance) claim.outcome = Outcome::first;
  return claim;
}

std::unique_ptr<SingleInstance> SingleInstance::become_first(
    UniqueHandle mutex, std::function<void(LaunchRequest)> on_request, std::string& error) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  if (!register_plain_class(window_class, procedure)) {
    error = "a janela de mensagens do Zanfo Desktop não foi registrada: " +
            error_text(::GetLastError());
    ::ReleaseMutex(mutex.get());
    return nullptr;
  }
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->mutex_ = std::move(mutex);
  instance->on_request_ = std::move(on_request);
  instance->window_ = ::CreateWindowExW(0, window_class, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, module, instance.get());
  if (!instance->window_) {
    error =
        "a janela de mensagens do Zanfo Desktop não foi criada: " + error_text(::GetLastError());
    return nullptr;
  }
  return instance;
}

SingleInstance::~SingleInstance() {
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (mutex_) ::ReleaseMutex(mutex_.get());
}

LRESULT CALLBACK SingleInstance::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!data) return FALSE;
    LaunchRequest request;
    if (matches(*data, present_text)) {
      request = LaunchRequest::present;
    } else if (matches(*data, new_window_text)) {
      request = LaunchRequest::new_window;
    } else {
      return FALSE;
    }
    // Not run inside the sender's call: the sender waits for the answer, and a web view may
    // not be called from inside a message sent by another process.
    return ::PostMessageW(hwnd, run_request, static_cast<WPARAM>(request), 0) ? TRUE : FALSE;
  } else if (message == run_request) {
    // Another program may post this too: only the two requests' own values count.
    auto* self = reinterpret_cast<SingleInstance*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (wparam == static_cast<WPARAM>(LaunchRequest::present) ||
        wparam == static_cast<WPARAM>(LaunchRequest::new_window)) {
      if (self && self->on_request_) self->on_request_(static_cast<LaunchRequest>(wparam));
    }
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace zanfo::shell::win32
