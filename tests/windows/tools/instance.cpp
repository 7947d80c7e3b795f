// A Windows console helper for the single-instance tests, run under Wine: a later launch of the
// program, as far as the single-instance hand-over goes.
//
//   instance.exe [PATIENCE_MS] [program arguments...]
//
// Prints "handed-over", "first" or "failed: TEXT" (UTF-8). Exit status: 0 handed over, 1 failed,
// 2 wrong use, 10 became the first launch itself.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "shell/win32/single_instance.hpp"

namespace {

void print(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace zanfo::shell::win32;
  if (argc < 2) return 2;
  const auto patience = std::chrono::milliseconds(_wtoi(argv[1]));
  auto request = launch_request(std::vector<std::wstring>(argv + 2, argv + argc));
  if (!request) {
    print("failed: " + request.error);
    return 1;
  }
  auto claim = SingleInstance::claim(
      *request.value, [](LaunchRequest) {}, patience);
  switch (claim.outcome) {
    case SingleInstance::Outcome::handed_over:
      print("handed-over");
      return 0;
    case SingleInstance::Outcome::first:
      print("first");
      return 10;
    case SingleInstance::Outcome::failed:
      break;
  }
  print("failed: " + claim.error);
  return 1;
}
