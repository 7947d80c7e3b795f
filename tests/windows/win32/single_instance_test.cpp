// One program per session, under Wine: a real later launch (tools/instance.cpp, its own
// process) hands its request over to this process, which holds the session's mutex and window,
// and ends with status 0; forged requests are ignored; a program that holds the mutex without a
// window makes a later launch give up, or take over once that program has ended.
#include "shell/win32/single_instance.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "platform/win32_text.hpp"

namespace zanfo::shell::win32 {
namespace {

using platform::win32::UniqueHandle;

struct Run {
  DWORD status = 0;
  std::string out;
};

// Runs the helper with `arguments` while this thread's message loop runs (the first launch
// answers from it); `on_loop` runs once the loop has started.
Run run_helper(const std::vector<std::wstring>& arguments, std::function<void()> on_loop = {}) {
  std::wstring command =
      L"\"" + (*platform::executable_dir() / L"zanfo-test-instance.exe").wstring() + L"\"";
  for (const auto& a : arguments) command += L" \"" + a + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_raw, &write_raw, &inherit, 0));
  UniqueHandle read_end(read_raw);
  UniqueHandle write_end(write_raw);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  Run run;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
    ADD_FAILURE() << "the helper did not start";
    run.status = 99;
    return run;
  }
  UniqueHandle child(process.hProcess);
  UniqueHandle thread(process.hThread);
  write_end.reset();
  const DWORD loop_thread = ::GetCurrentThreadId();
  std::thread reader([&] {
    char buffer[512];
    DWORD n = 0;
    while (::ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
      run.out.append(buffer, n);
    }
    if (::WaitForSingleObject(child.get(), 30000) != WAIT_OBJECT_0) {
      ::TerminateProcess(child.get(), 98);
      ::WaitForSingleObject(child.get(), INFINITE);
    }
    ::GetExitCodeProcess(child.get(), &run.status);
    ::PostThreadMessageW(loop_thread, WM_QUIT, 0, 0);
  });
  if (on_loop) on_loop();
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  reader.join();
  // What was posted before the helper ended (the request itself) runs now.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  return run;
}

void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

TEST(SingleInstance, ALaterLaunchHandsItsRequestOverAndEndsWithStatusZero) {
  std::vector<LaunchRequest> received;
  auto claim = SingleInstance::claim(LaunchRequest::present,
                                     [&](LaunchRequest r) { received.push_back(r); });
  ASSERT_EQ(claim.outcome, SingleInstance::Outcome::first) << claim.error;
  struct Case {
    std::vector<std::wstring> arguments;
    DWORD status;
    std::string out;
    std::optional<LaunchRequest> request;
  };
  const Case cases[] = {
      {{L"2000"}, 0, "handed-over", LaunchRequest::present},
      {{L"2000", L"--new-window"}, 0, "handed-over", LaunchRequest::new_window},
      {{L"2000", L"--new-windows"}, 1, "failed: opção desconhecida: --new-windows", std::nullopt},
  };
  for (const auto& c : cases) {
    received.clear();
    auto run = run_helper(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.out, c.out);
    if (c.request) {
      EXPECT_EQ(received, std::vector<LaunchRequest>{*c.request});
    } else {
      EXPECT_TRUE(received.empty());
    }
  }
}

TEST(SingleInstance, OnlyTheExactRequestsCount) {
  std::vector<LaunchRequest> received;
  auto claim = SingleInstance::claim(LaunchRequest::present,
                                     [&](LaunchRequest r) { received.push_back(r); });
  ASSERT_EQ(claim.outcome, SingleInstance::Outcome::first) << claim.error;
  HWND window = claim.instance->window();
  ASSERT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, SingleInstance::window_class, nullptr), window);
  struct Case {
    ULONG_PTR tag;
    std::string bytes;
    DWORD size;
    LRESULT answer;
  };
  const std::string present = "cloud.marvet.zanfo present";
  const Case cases[] = {
      {0x7A616E66, present, static_cast<DWORD>(present.size()), TRUE},
      {0x7A616E67, present, static_cast<DWORD>(present.size()), FALSE},
      {0, present, static_cast<DWORD>(present.size()), FALSE},
      {0x7A616E66, present + "!", static_cast<DWORD>(present.size() + 1), FALSE},
      {0x7A616E66, present, static_cast<DWORD>(present.size() - 1), FALSE},
      {0x7A616E66, "cloud.marvet.zanfo PRESENT", static_cast<DWORD>(present.size()), FALSE},
      {0x7A616E66, "", 0, FALSE},
  };
  for (const auto& c : cases) {
    COPYDATASTRUCT data{c.tag, c.size, const_cast<char*>(c.bytes.data())};
    EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), c.answer)
        << c.bytes << " " << c.size;
  }
  // The message the window posts itself, forged with a value that is no request.
  ::PostMessageW(window, WM_APP + 2, 7, 0);
  pump();
  EXPECT_EQ(received, std::vector<LaunchRequest>{LaunchRequest::present});
}

TEST(SingleInstance, AProgramWithTheMutexButNoWindowIsWaitedForThenGivenUpOn) {
  // A program that has taken the mutex and not made its window yet (or is ending).
  UniqueHandle held(::CreateMutexW(nullptr, TRUE, SingleInstance::mutex_name));
  ASSERT_TRUE(held);
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  const DWORD before = ::GetTickCount();
  auto run = run_helper({L"600"});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.out.rfind("failed: outro Zanfo Desktop está abrindo ou fechando", 0), 0u)
      << run.out;
  EXPECT_GE(::GetTickCount() - before, 600u);

  // The same program ends while a later launch waits: that launch becomes the program.
  static HANDLE to_release = nullptr;
  to_release = held.get();
  auto released = run_helper({L"10000"}, [] {
    ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
      ::KillTimer(nullptr, id);
      // Only its owner, this thread, can give it up.
      ::ReleaseMutex(to_release);
    });
  });
  EXPECT_EQ(released.status, 10u) << released.out;
  EXPECT_EQ(released.out, "first");
}

TEST(SingleInstance, TheLaunchArguments) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::optional<LaunchRequest> request;
  };
  const Case cases[] = {
      {{}, LaunchRequest::present},
      {{L"--new-window"}, LaunchRequest::new_window},
      {{L"--new-window", L"--new-window"}, LaunchRequest::new_window},
      {{L"--NEW-WINDOW"}, std::nullopt},
      {{L"-new-window"}, std::nullopt},
      {{L"https://example.com"}, std::nullopt},
      {{L""}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = launch_request(c.arguments);
    EXPECT_EQ(request.value, c.request);
  }
}

}  // namespace
}  // namespace zanfo::shell::win32
