// The insides of a child and of its pipes, for the files of src/platform only: process.cpp holds
// what every system does alike with them (moving a child, handing out its pipes, reaping it on
// destruction, turning deadlines into waits), process_posix.cpp and process_win32.cpp how their
// system starts, waits for and stops a child and moves bytes through a pipe.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

#ifdef _WIN32
#include "platform/win32_text.hpp"
#else
#include <sys/types.h>

#include <atomic>

#include "platform/unique_fd.hpp"
#endif

namespace zanfo::platform {

#ifdef _WIN32
using PipeHandle = win32::UniqueHandle;
#else
using PipeHandle = UniqueFd;
#endif

struct PipeReader::Impl {
  PipeHandle pipe;
#ifdef _WIN32
  // Signalled when the overlapped read completes; one per pipe, as a read may wait on it.
  win32::UniqueHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
#endif
};

struct PipeWriter::Impl {
  PipeHandle pipe;
#ifdef _WIN32
  win32::UniqueHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
#endif
};

struct Child::Impl {
#ifdef _WIN32
  win32::UniqueHandle process;
  // Every process the child starts; closing it kills them all (null when the system refused).
  win32::UniqueHandle job;
  DWORD pid = 0;
  bool reaped = false;
  int status = -1;
#else
  pid_t pid = -1;
  // Atomic: a reader thread may reap the child while the UI thread asks to terminate it.
  std::atomic<bool> reaped{false};
  std::atomic<int> status{-1};
  // A guard's control socket: shutting it down makes the guard kill everything below it.
  UniqueFd control;
  // When terminate() first asked the guard to end (steady clock, nanoseconds; 0: not yet).
  std::atomic<long long> asked_at{0};
#endif
  // The parent's ends of the standard streams the child was given as pipes, until taken.
  PipeHandle in;
  PipeHandle out;
  PipeHandle err;
};

// Whole milliseconds from now until `deadline`, rounded up so that a wait never ends before it,
// and held between 0 and `longest`; nothing without a deadline (wait without limit).
inline std::optional<long long> millis_until(std::optional<Clock::time_point> deadline,
                                             long long longest) {
  if (!deadline) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return std::clamp<long long>(left, 0, longest);
}

// A child's environment, one "NAME=value" a string: the application's own entries (`own`), less
// those whose names begin with `removed_prefix` (none when it is empty) and those that `extra`
// sets again, then `extra`'s in order. `same_name(a, b)` says whether two names are one variable
// (on Windows whatever their case). A name is what comes before the first '=' after the first
// character: Windows keeps entries such as "=C:=C:\dir" whose names are empty.
template <typename Char, typename SameName>
std::vector<std::basic_string<Char>> child_environment(
    const std::vector<std::basic_string_view<Char>>& own,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& extra,
    std::basic_string_view<Char> removed_prefix, SameName same_name) {
  std::vector<std::basic_string<Char>> env;
  for (auto item : own) {
    auto name = item.substr(0, item.find(Char('='), 1));
    if (!removed_prefix.empty() && name.size() >= removed_prefix.size() &&
        same_name(name.substr(0, removed_prefix.size()), removed_prefix)) {
      continue;
    }
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&](const auto& pair) { return same_name(pair.first, name); });
    if (!replaced) env.emplace_back(item);
  }
  for (const auto& [name, value] : extra) env.push_back(name + Char('=') + value);
  return env;
}

}  // namespace zanfo::platform
