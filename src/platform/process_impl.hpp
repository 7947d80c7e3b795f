// The insides of a child and of its pipes, for the files of src/platform only: process.cpp holds
// what every system does alike with them (moving a child, handing out its pipes, reaping it on
// destruction, turning deadlines into waits), process_posix.cpp and process_win32.cpp how their
// system starts, waits for and stops a child and moves bytes through a pipe.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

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

}  // namespace zanfo::platform
