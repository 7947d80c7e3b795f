/*
 * Builds the options for a WebView2 environment and runs its asynchronous creation, giving the
 * caller's callback at most one result. create_environment puts that callback in a shared slot,
 * makes an options object holding one scheme registration, and passes it to the loader's function
 * with a completion handler. The engine reads the options through the getters, which hand out
 * copies in task memory and counted references. Whichever answers first, the handler or the branch
 * for a failed start, empties the slot before it calls the callback.
 */
#include "shell/win32/environment.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace zanfo::shell::win32 {

namespace {

// The oldest runtime the program accepts: the first with custom scheme registrations, without
// which the built-in pages have no origin of their own. Everything newer that the program uses
// (the find interface, print settings, saving permissions outside the profile) is asked for
// when it is used, and an older runtime gets the fallback.
constexpr wchar_t minimum_runtime_version[] = L"110.0.1587.40";

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring name)
      : ComObject(IID_ICoreWebView2CustomSchemeRegistration), name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    return give_text(name_, value);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_ACCESSDENIED; }
  // Zero with a null array is a successful answer, and leaves the engine nothing to free.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_ACCESSDENIED; }

 private:
  std::wstring name_;
};

// The options are read by the engine and never changed by it: every setter but the ones the
// engine's defaults need refuses.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  explicit EnvironmentOptions(const config::Settings& settings) {
    ComPtr<ICoreWebView2CustomSchemeRegistration> scheme;
    // The count of a new object starts at 1, so Attach takes over that reference; a plain
    // assignment would add a second one that nobody releases.
    scheme.Attach(new SchemeRegistration(platform::win32::widen(settings.local_scheme)));
    schemes_.push_back(std::move(scheme));
  }

  // Both bases bring their own IUnknown, so a request for IUnknown must give the same one each
  // time: COM tells objects apart by that pointer. The casts matter too, because the two bases lie
  // at different addresses inside the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    // The class is final, so this deletes the exact type even without a virtual destructor in the
    // interfaces; schemes_ then releases its registrations.
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give_text(L"", value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override {
    return E_ACCESSDENIED;
  }
  // The service's pages and the engine's own texts in the service's language.
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return give_text(L"pt-BR", value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give_text(minimum_runtime_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_ACCESSDENIED;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    // The caller owns this array and one reference for each entry, so it can release them while
    // schemes_ keeps its own. The out parameters are written only once the allocation has
    // succeeded.
    auto* out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!out) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      out[i] = schemes_[i].Get();
      out[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = out;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_ACCESSDENIED;
  }

 private:
  std::atomic<ULONG> references_{1};
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const config::Settings& settings) {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(settings)));
  return options;
}

void create_environment(WebView2Loader::CreateEnvironment create,
                        const std::wstring& user_data_folder, const config::Settings& settings,
                        std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done) {
  using Made = Result<ComPtr<ICoreWebView2Environment>>;
  // Shared because both the completion handler and the failed start below may have to answer. An
  // empty function in the slot means that the answer has been given.
  auto shared_done = std::make_shared<decltype(done)>(std::move(done));
  auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [shared_done](HRESULT result, ICoreWebView2Environment* environment) {
        if (!*shared_done) return;
        // The slot is cleared before the callback runs, so a repeated completion finds it empty. A
        // moved-from std::function is not certain to be empty, hence the explicit null.
        auto finish = std::move(*shared_done);
        *shared_done = nullptr;
        // A success code without an environment counts as a failure too, and its text then ends in
        // (0x00000000).
        if (FAILED(result) || !environment) {
          char text[64];
          std::snprintf(text, sizeof text, "o WebView2 não começou (0x%08lx)",
                        static_cast<unsigned long>(result));
          return finish(Made::fail(text));
        }
        // The engine only lends the pointer for the call; this ComPtr adds the reference that the
        // callback's owner keeps.
        finish(Made::ok(ComPtr<ICoreWebView2Environment>(environment)));
      });
  auto options = make_environment_options(settings);
  HRESULT started = create(nullptr, user_data_folder.c_str(), options.Get(), completed.Get());
  // When the start itself fails, the callback runs here, before create_environment returns. If the
  // handler has already answered during the call, the slot is empty and this is skipped.
  if (FAILED(started) && *shared_done) {
    char text[64];
    std::snprintf(text, sizeof text, "o WebView2 não começou (0x%08lx)",
                  static_cast<unsigned long>(started));
    auto finish = std::move(*shared_done);
    *shared_done = nullptr;
    finish(Made::fail(text));
  }
}

}  // namespace zanfo::shell::win32
