// What the backend needs of COM to talk to WebView2: counted references, the texts the engine
// hands out in task memory, and the engine's completion and event handlers made from lambdas.
// Interface ids are always the SDK's IID_ constants: __uuidof on its interfaces does not link
// with mingw-w64.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <windows.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/win32_text.hpp"

namespace zanfo::shell::win32 {

using Microsoft::WRL::ComPtr;

// The object's interface `iid`, or null when it has none (an older engine).
template <class Interface>
ComPtr<Interface> query(IUnknown* object, const IID& iid) {
  ComPtr<Interface> out;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// A text the engine allocated for us, taken as UTF-8 and freed.
inline std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = platform::win32::narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

// A text handed to the engine, which frees it: task memory.
inline HRESULT give_text(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

// A counted COM object implementing one interface besides IUnknown.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> references_{1};
};

namespace detail {

template <class Interface, class Method>
class Handler;

// Every WebView2 handler interface has one method, Invoke; its arguments are taken from it.
template <class Interface, class Class, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  template <class F>
  Handler(const IID& iid, F&& f) : ComObject<Interface>(iid), f_(std::forward<F>(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    f_(args...);
    // What a handler does with a failure is its own business; the engine learns nothing.
    return S_OK;
  }

 private:
  std::function<void(Args...)> f_;
};

}  // namespace detail

// A handler of the engine's interface `Interface` that calls `f` with Invoke's arguments.
template <class Interface, class F>
ComPtr<Interface> handler(const IID& iid, F&& f) {
  ComPtr<Interface> out;
  out.Attach(new detail::Handler<Interface, decltype(&Interface::Invoke)>(iid, std::forward<F>(f)));
  return out;
}

}  // namespace zanfo::shell::win32
