// The desktop facilities under Wine: which addresses reach the system's handler and how (on a
// worker thread with COM, escaped, a bounded number at once); the data folder; the folder picker
// driven the way a user would from another thread (Wine's own IFileOpenDialog), cancelled,
// asked twice, and given a folder.
#include "shell/win32/desktop.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "config.hpp"
#include "platform/paths.hpp"
#include "platform/win32_text.hpp"
#include "shell/win32/ui_queue.hpp"

namespace zanfo::shell::win32 {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// What the injected executor saw.
struct Executions {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::wstring> uris;
  bool all_off_caller = true;
  bool all_in_sta = true;

  // The executor, run on the hand-over's worker; `gate` holds it until opened.
  ExternalExecutor executor(DWORD caller, std::shared_ptr<std::atomic<bool>> gate = nullptr) {
    return [this, caller, gate](const std::wstring& uri) {
      while (gate && !*gate) ::Sleep(5);
      APTTYPE type{};
      APTTYPEQUALIFIER qualifier{};
      // The first single-threaded apartment of a process is its main one.
      bool sta = SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) &&
                 (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
      std::lock_guard lock(mutex);
      uris.push_back(uri);
      all_off_caller = all_off_caller && ::GetCurrentThreadId() != caller;
      all_in_sta = all_in_sta && sta;
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return uris.size() >= count; });
  }
};

TEST(OpenExternal, OnlyWebMailAndPhoneAddressesReachTheHandlerEscapedOnAWorker) {
  struct Case {
    const char* uri;
    const wchar_t* handed;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.com/a?b=1#c", L"https://example.com/a?b=1#c"},
      {"HTTP://example.com/", L"HTTP://example.com/"},
      {"mailto:a@example.com?subject=Ol\xC3\xA1 \"x\" /m",
       L"mailto:a@example.com?subject=Ol%C3%A1%20%22x%22%20/m"},
      {"tel:+551199999999", L"tel:+551199999999"},
      {"file:///C:/windows/system32/calc.exe", nullptr},
      {"C:\\windows\\system32\\calc.exe", nullptr},
      {"\\\\server\\share\\x.exe", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ms-settings:display", nullptr},
      {"search-ms:query=x", nullptr},
      {"zanfo://zanfo.localhost/index.html", nullptr},
      {" https://example.com/", nullptr},
      {"", nullptr},
  };
  Executions seen;
  auto execute = seen.executor(::GetCurrentThreadId());
  std::multiset<std::wstring> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(open_external(c.uri, execute), c.handed != nullptr) << c.uri;
    if (c.handed) expected.insert(c.handed);
  }
  ASSERT_TRUE(seen.wait_for(expected.size()));
  // A refused address would have come by now, long after the accepted ones.
  ::Sleep(200);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(std::multiset<std::wstring>(seen.uris.begin(), seen.uris.end()), expected);
  EXPECT_TRUE(seen.all_off_caller);
  EXPECT_TRUE(seen.all_in_sta);
}

TEST(OpenExternal, HandOversThatDoNotEndAreBoundedAndFreedWhenTheyEnd) {
  Executions seen;
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto stuck = seen.executor(::GetCurrentThreadId(), gate);
  int accepted = 0;
  for (int i = 0; i < 20; ++i) accepted += open_external("https://example.com/", stuck) ? 1 : 0;
  EXPECT_EQ(accepted, 8);
  *gate = true;
  ASSERT_TRUE(seen.wait_for(8));
  // The workers end just after their executor.
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    again = open_external("https://example.com/", seen.executor(::GetCurrentThreadId()));
    if (!again) ::Sleep(20);
  }
  EXPECT_TRUE(again);
  EXPECT_TRUE(seen.wait_for(9));
}

// A scheme of the test's own with the helper as its handler, registered the way a browser or mail
// program registers "https" or "mailto" (`"program" "%1"`); in the classes root, which is where
// Wine looks (it does not merge the user's own classes into it).
class SchemeHandler {
 public:
  static constexpr wchar_t scheme[] = L"zanfo-test-open";
  SchemeHandler() {
    const std::wstring key = scheme;
    const std::wstring handler =
        L"\"" + (*platform::executable_dir() / L"zanfo-test-argv.exe").wstring() + L"\" \"%1\"";
    auto set = [](const std::wstring& path, const wchar_t* name, const std::wstring& value) {
      return ::RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), name, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
             ERROR_SUCCESS;
    };
    ok_ = set(key, nullptr, L"URL:Zanfo test") && set(key, L"URL Protocol", L"") &&
          set(key + L"\\shell\\open\\command", nullptr, handler);
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    out_ = std::filesystem::path(temp) / L"zanfo-test-argv.txt";
    // What a handler of an earlier run wrote after that run had looked.
    std::error_code ec;
    std::filesystem::remove(out_, ec);
    ::SetEnvironmentVariableW(L"ZANFO_TEST_ARGV_FILE", out_.c_str());
  }
  ~SchemeHandler() {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme);
    ::SetEnvironmentVariableW(L"ZANFO_TEST_ARGV_FILE", nullptr);
    std::error_code ec;
    std::filesystem::remove(out_, ec);
  }
  bool ok() const { return ok_; }
  // The handler's arguments, once it has written them.
  std::optional<std::vector<std::string>> arguments() {
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (std::filesystem::exists(out_, ec)) {
        std::vector<std::string> lines;
        {
          std::ifstream in(out_, std::ios::binary);
          for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        // Closed first: Windows deletes no file that is open.
        std::filesystem::remove(out_, ec);
        return lines;
      }
      ::Sleep(50);
    }
    return std::nullopt;
  }

 private:
  bool ok_ = false;
  std::filesystem::path out_;
};

// The real hand-over, ShellExecuteExW to a registered handler: the escaped address reaches it
// as its one argument; the same address unescaped would have ended that argument early and
// added arguments of its own.
TEST(ShellExecute, TheHandlerGetsTheEscapedAddressAsOneArgument) {
  SchemeHandler handler;
  ASSERT_TRUE(handler.ok());
  const std::string scheme = narrow(SchemeHandler::scheme);
  const std::string hostile = scheme + ":a\" --evil \"b c";
  struct Case {
    std::string handed;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {config::escape_for_handler(hostile), {scheme + ":a%22%20--evil%20%22b%20c"}},
      {config::escape_for_handler(scheme + "://x/ol\xC3\xA1?q=1#f"),
       {scheme + "://x/ol%C3%A1?q=1#f"}},
      // What the escaping is for.
      {hostile, {scheme + ":a", "--evil", "b c"}},
  };
  for (const auto& c : cases) {
    // Without its handler Wine would show a box and wait for a click: do not wait with it.
    auto started = std::make_shared<std::atomic<bool>>(false);
    std::thread([started, uri = widen(c.handed)] {
      shell_execute(uri);
      *started = true;
    }).detach();
    for (int i = 0; i < 200 && !*started; ++i) ::Sleep(50);
    ASSERT_TRUE(*started) << "ShellExecuteExW did not return for " << c.handed;
    auto arguments = handler.arguments();
    ASSERT_TRUE(arguments) << "the handler was not started for " << c.handed;
    EXPECT_EQ(*arguments, c.arguments) << c.handed;
  }
}

TEST(DataDir, IsTheRoamingApplicationDataFolderWithTheIdentifier) {
  auto dir = data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->filename(), L"cloud.marvet.zanfo");
  // Wine's own idea of the roaming folder, as the environment of its programs says it.
  auto appdata = platform::environment_variable("APPDATA");
  ASSERT_TRUE(appdata);
  EXPECT_TRUE(std::filesystem::equivalent(dir->parent_path(), platform::path_from_utf8(*appdata)));
  EXPECT_FALSE(std::filesystem::exists(*dir)) << "not made by asking";
}

// The picker's dialog, owned by `parent`, as another program on the desktop would find it.
HWND find_dialog(HWND parent) {
  struct Search {
    HWND parent;
    HWND found;
  } search{parent, nullptr};
  for (int i = 0; i < 200 && !search.found; ++i) {
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          wchar_t cls[64] = {};
          ::GetClassNameW(hwnd, cls, 64);
          if (std::wstring(cls) == L"#32770" && ::GetWindow(hwnd, GW_OWNER) == s->parent &&
              ::IsWindowVisible(hwnd)) {
            s->found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) ::Sleep(50);
  }
  return search.found;
}

// A picker run on this thread's loop: `drive` runs on another thread with the dialog found.
struct PickerRun {
  std::unique_ptr<UiQueue> queue = UiQueue::create();
  HWND parent = ::CreateWindowExW(0, L"STATIC", L"Zanfo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  400, 300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  FolderPicker picker{[this](std::function<void()> task) { queue->post(std::move(task)); }};
  std::vector<std::string> answers;  // in the order they came, "-" for nothing

  FolderPicker::Done record(std::string name, bool last) {
    return [this, name, last](std::optional<std::string> path) {
      EXPECT_TRUE(queue->on_ui_thread());
      answers.push_back(name + ":" + path.value_or("-"));
      if (last) ::PostQuitMessage(0);
    };
  }
  void run(std::function<void(HWND dialog)> drive) {
    ASSERT_TRUE(queue);
    ASSERT_TRUE(parent);
    std::thread driver([this, drive] {
      HWND dialog = find_dialog(parent);
      EXPECT_TRUE(dialog) << "no dialog";
      if (dialog) drive(dialog);
    });
    // Should the driver fail, the loop still ends.
    UINT_PTR watchdog = ::SetTimer(nullptr, 0, 30000, [](HWND, UINT, UINT_PTR, DWORD) {
      ADD_FAILURE() << "the picker never answered";
      ::PostQuitMessage(1);
    });
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::KillTimer(nullptr, watchdog);
    driver.join();
  }
  ~PickerRun() {
    if (parent) ::DestroyWindow(parent);
  }
};

// Each picker runs on a thread of its own, as a UI thread: the dialog leaves COM set up on the
// thread it ran on (Wine's dialog initialises OLE for itself), which the other tests must not
// inherit.
void on_own_ui_thread(void (*body)()) {
  std::thread(body).join();
}

void cancelled_and_second_refused() {
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PickerRun run;
  run.picker.pick(run.parent, run.record("first", true));
  EXPECT_TRUE(run.answers.empty()) << "answered from inside the call";
  EXPECT_TRUE(run.picker.open());
  std::atomic<bool> second_answered{false};
  run.run([&](HWND dialog) {
    run.queue->post([&] {
      run.picker.pick(run.parent, [&](std::optional<std::string> path) {
        run.answers.push_back("second:" + path.value_or("-"));
        second_answered = true;
      });
    });
    for (int i = 0; i < 200 && !second_answered; ++i) ::Sleep(25);
    EXPECT_TRUE(::IsWindow(dialog)) << "the first dialog is still open";
    ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(run.answers, (std::vector<std::string>{"second:-", "first:-"}));
  EXPECT_FALSE(run.picker.open());
  if (SUCCEEDED(com)) ::CoUninitialize();
}

void chosen_folder() {
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  auto folder = std::filesystem::path(temp) / L"zanfo-pick \u00e9";
  std::filesystem::create_directories(folder);
  PickerRun run;
  run.picker.pick(run.parent, run.record("pick", true));
  run.run([&](HWND dialog) {
    // The file name box: the dialog's one edit control, typed into as a user would.
    HWND edit = nullptr;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
          wchar_t cls[32] = {};
          ::GetClassNameW(child, cls, 32);
          if (std::wstring(cls) != L"Edit") return TRUE;
          *reinterpret_cast<HWND*>(param) = child;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&edit));
    ASSERT_TRUE(edit);
    ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0], "pick:" + narrow(folder.native()));
  std::filesystem::remove(folder);
  if (SUCCEEDED(com)) ::CoUninitialize();
}

TEST(FolderPicker, CancelledAnswersNothingAndASecondPickMeanwhileIsRefused) {
  on_own_ui_thread(cancelled_and_second_refused);
}

TEST(FolderPicker, AnswersTheFolderTheUserChose) {
  on_own_ui_thread(chosen_folder);
}

}  // namespace
}  // namespace zanfo::shell::win32
