// The engine's COM plumbing: counted objects, counted handler references, event lists, and the
// one QueryInterface that answers for an interface chain up to the test's ceiling.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_webview2.hpp"
#include "fake_webview2_stubs.hpp"

namespace zanfo::fake_webview2 {

// Membership in the list of what is alive, for `live_objects()`.
class Tracked {
 public:
  explicit Tracked(std::string type);
  Tracked(const Tracked& other) : Tracked(other.type_) {}
  Tracked& operator=(const Tracked&) { return *this; }
  ~Tracked();

  // Engines are numbered as they are made: what is made belongs to the current one.
  static std::uint64_t begin_engine();

 private:
  std::string type_;
};

// A reference the engine owns on a COM object (its own or the backend's): AddRef on taking,
// Release when dropped.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns (a new object's first one).
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands out one more reference through an out parameter.
  template <class U>
  HRESULT copy_to(U** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  void reset() { *this = Ref(); }

 private:
  T* p_ = nullptr;
};

// A reference the engine holds on a handler the backend gave it: counted as
// "handler <interface>" while held.
template <class H>
class Held {
 public:
  explicit Held(H* handler)
      : handler_(handler), tracked_(std::string("handler ") + Interface<H>::name) {}
  H* operator->() const { return handler_.get(); }
  H* get() const { return handler_.get(); }
  explicit operator bool() const { return static_cast<bool>(handler_); }

 private:
  Ref<H> handler_;
  Tracked tracked_;
};

// Copies `value` into memory the caller frees with CoTaskMemFree, as the SDK's getters do.
HRESULT out_string(std::wstring_view value, LPWSTR* out);
// Reads and frees a string a getter of the backend's returned.
std::wstring take_string(LPWSTR value);

struct EventBase {
  virtual ~EventBase() = default;
  virtual std::size_t size() const = 0;
  virtual void clear() = 0;
};

std::int64_t next_token();

// An object's events by name (for `WebView::handlers`, and to drop them all at Close).
using EventIndex = std::map<std::string, EventBase*, std::less<>>;

// The handlers of one event, in the order they were added.
template <class H>
class Event : public EventBase {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = next_token();
    entries_.push_back({token->value, std::make_shared<Held<H>>(handler)});
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // Removing an unknown token is not an error in the reference.
    std::erase_if(entries_, [&](const Entry& e) { return e.token == token.value; });
    return S_OK;
  }
  // Runs every handler present when the event is raised, even those a handler removes.
  template <class... A>
  void raise(A... args) {
    auto now = entries_;
    for (auto& e : now) (*e.handler)->Invoke(args...);
  }
  std::size_t size() const override { return entries_.size(); }
  void clear() override { entries_.clear(); }

 private:
  struct Entry {
    std::int64_t token;
    std::shared_ptr<Held<H>> handler;
  };
  std::vector<Entry> entries_;
};

struct ViewRecord;
class FakeWebView;
class FakeController;

struct EngineState {
  Engine::Options options;
  std::uint64_t serial = 0;  // what Tracked counts as this engine's
  std::map<std::string, int, std::less<>> limits;
  HRESULT environment_error = S_OK;
  HRESULT controller_error = S_OK;
  std::function<std::wstring(std::wstring_view)> script_answer;
  std::vector<EnvironmentRequest> environments;
  std::vector<std::shared_ptr<ViewRecord>> views;

  HWND window = nullptr;
  DWORD thread = 0;            // the UI thread: the engine's and its objects'
  int wrong_thread_calls = 0;  // calls the backend made from another thread
  std::deque<std::function<void()>> tasks;
  int open_deferrals = 0;  // events whose handler took a deferral not yet completed

  // Runs `task` later from the message loop, after every task posted before it.
  void post(std::function<void()> task);
  void run_next();
  bool run_until_idle(DWORD timeout_ms);
  bool allows(std::string_view family, int version) const;
};

// The object base: a counted COM object answering QueryInterface for the chain of `Top` (and
// IUnknown), each interface only up to the engine's ceiling for its family.
template <class Top>
class Object : public Stub<Top> {
 public:
  Object(std::shared_ptr<EngineState> engine, std::string type)
      : engine_(std::move(engine)), tracked_(std::move(type)) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<Top*>(this));
      this->AddRef();
      return S_OK;
    }
    int version = 0;
    for (const IID* iid : Interface<Top>::chain) {
      ++version;
      if (!IsEqualIID(riid, *iid)) continue;
      if (!engine_->allows(Interface<Top>::family, version)) return E_NOINTERFACE;
      // One chain of single inheritance: every interface of it starts at the same address.
      *out = static_cast<Top*>(this);
      this->AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  const std::shared_ptr<EngineState>& engine() const { return engine_; }

 protected:
  std::shared_ptr<EngineState> engine_;
  // Before the derived class's events, which enter themselves here as they are made.
  EventIndex events_;

 private:
  Tracked tracked_;
  std::atomic<ULONG> refs_{1};
};

// A new object, owned by the returned reference.
template <class T, class... A>
Ref<T> make(A&&... args) {
  return Ref<T>::adopt(new T(std::forward<A>(args)...));
}

}  // namespace zanfo::fake_webview2
