// A Windows console helper for the installer's test under Wine: reads a shortcut through the
// shell's own interfaces, as Explorer does.
//
//   shortcut.exe PATH.lnk    prints "target\t<path>" and "app-id\t<AppUserModelID>" (the second
//                            line says "app-id\t?" where the shell keeps no property store)
//
// Output is UTF-8. Exit status 0 on success, 1 when the shortcut cannot be read, 2 on wrong use.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: the shell's interfaces and property keys.
#include <objidl.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>

#include <string>

#include "platform/win32_text.hpp"

namespace {

void print(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int status = 1;
  {
    Released<IShellLinkW> link;
    Released<IPersistFile> file;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&link.p))) &&
        SUCCEEDED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) &&
        SUCCEEDED(file.p->Load(argv[1], STGM_READ))) {
      wchar_t target[MAX_PATH] = {};
      if (SUCCEEDED(link.p->GetPath(target, MAX_PATH, nullptr, 0))) {
        print("target\t" + zanfo::platform::win32::narrow(target) + "\n");
        status = 0;
      }
      std::string app_id = "?";
      Released<IPropertyStore> store;
      if (SUCCEEDED(
              link.p->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store.p)))) {
        PROPVARIANT value;
        ::PropVariantInit(&value);
        if (SUCCEEDED(store.p->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR) {
          app_id = zanfo::platform::win32::narrow(value.pwszVal);
        }
        ::PropVariantClear(&value);
      }
      print("app-id\t" + app_id + "\n");
    }
  }
  ::CoUninitialize();
  return status;
}
