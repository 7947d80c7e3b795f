#include "shell/win32/desktop.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <system_error>
#include <thread>
#include <utility>

#include "config.hpp"
#include "platform/paths.hpp"
#include "platform/win32_text.hpp"
#include "shell/page_rules.hpp"

namespace zanfo::shell::win32 {

namespace {

using Microsoft::WRL::ComPtr;
using platform::win32::narrow;
using platform::win32::widen;

// Hand-overs under way at once; more are refused until one ends.
constexpr int max_hand_overs = 8;
std::atomic<int> hand_overs{0};

std::optional<std::string> show_folder_dialog(HWND parent) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.GetAddressOf())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Folders only, and only folders with a path (the agent and git need one, not a library).
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                     FOS_NOCHANGEDIR);
  // Where a first pick starts; later ones start where Windows remembers the last one.
  if (auto home = platform::home_dir()) {
    ComPtr<IShellItem> start;
    if (SUCCEEDED(::SHCreateItemFromParsingName(home->c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(start.GetAddressOf())))) {
      dialog->SetDefaultFolder(start.Get());
    }
  }
  // Modal to its window only: a nested loop on the UI thread, which keeps the other windows
  // and the queue running.
  if (FAILED(dialog->Show(parent))) return std::nullopt;
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.GetAddressOf()))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string chosen = narrow(path);
  ::CoTaskMemFree(path);
  return chosen;
}

}  // namespace

std::optional<std::filesystem::path> data_dir() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / L"cloud.marvet.zanfo";
}

void shell_execute(const std::wstring& uri) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Waited for here, on the worker: the handler may be started through DDE or COM, which end
  // with the call only when asked to.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = uri.c_str();
  info.nShow = SW_SHOWNORMAL;
  // A failure is dropped: no page may learn what the desktop has installed.
  ::ShellExecuteExW(&info);
}

bool open_external(const std::string& uri, const ExternalExecutor& execute) {
  if (!shell::openable_externally(uri)) return false;
  if (hand_overs.fetch_add(1) >= max_hand_overs) {
    --hand_overs;
    return false;
  }
  std::wstring text = widen(config::escape_for_handler(uri));
  try {
    std::thread([text = std::move(text), execute] {
      // The shell's handlers may be COM objects that ask for an apartment of their own.
      HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      execute(text);
      if (SUCCEEDED(com)) ::CoUninitialize();
      --hand_overs;
    }).detach();
  } catch (const std::system_error&) {
    --hand_overs;
    return false;
  }
  return true;
}

void FolderPicker::pick(HWND parent, Done done) {
  // Always answered from the queue, never from inside this call.
  if (*open_) {
    post_([done = std::move(done)] {
      if (done) done(std::nullopt);
    });
    return;
  }
  *open_ = true;
  post_([open = open_, post = post_, parent, done = std::move(done)]() mutable {
    // A window closed before its dialog could open gets no dialog.
    std::optional<std::string> chosen;
    if (!parent || ::IsWindow(parent)) chosen = show_folder_dialog(parent);
    *open = false;
    post([done = std::move(done), chosen = std::move(chosen)] {
      if (done) done(chosen);
    });
  });
}

}  // namespace zanfo::shell::win32
