// A stand-in for the coding agent, started by the unit tests under the name `tarn`. It records
// how it was started, says it is ready, and then acts on each input line: a JSON string that
// names a command below makes it misbehave in that way; any other line is echoed back as an
// event.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include "platform/win32_text.hpp"
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cwchar>
#else
#include <signal.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

#ifdef _WIN32

using zanfo::platform::win32::narrow;

// Straight to the handle: no text-mode translation of line ends.
void put(int fd, const std::string& bytes) {
  HANDLE out = ::GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    DWORD n = 0;
    if (!::WriteFile(out, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) || n == 0) {
      std::_Exit(3);
    }
    rest.remove_prefix(n);
  }
}

long own_pid() {
  return static_cast<long>(::GetCurrentProcessId());
}

std::string current_folder() {
  return narrow(std::filesystem::current_path().native());
}

[[noreturn]] void sleep_for_ever() {
  while (true) ::Sleep(INFINITE);
}

// The command line and the environment as the system holds them, in UTF-16.
std::vector<std::string> arguments(int, char**) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    // Entries such as "=C:=C:\\" carry the drives' current folders, not variables.
    if (*entry != L'=') entries.push_back(narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// A child that inherits the output handle and sleeps; it cannot leave the agent's job.
bool start_child(bool escape) {
  if (escape) return false;
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command_line = L"tarn --child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

void binary_streams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

#else

void put(int fd, const std::string& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) std::_Exit(3);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

long own_pid() {
  return static_cast<long>(::getpid());
}

std::string current_folder() {
  return std::filesystem::current_path().string();
}

[[noreturn]] void sleep_for_ever() {
  while (true) ::pause();
}

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

[[noreturn]] void child_main(bool escape);

bool start_child(bool escape) {
  pid_t pid = ::fork();
  if (pid == 0) child_main(escape);
  return pid > 0;
}

void binary_streams() {}

#endif

void event(const nlohmann::json& value) {
  put(1, value.dump() + "\n");
}

// The child keeps the inherited output pipe open while it sleeps.
[[noreturn]] void child_main(bool escape) {
#ifndef _WIN32
  if (escape) ::setsid();
#endif
  event({{"type", escape ? "escaped" : "child"}, {"pid", own_pid()}});
  sleep_for_ever();
}

void record_start(const char* file, int argc, char** argv) {
  nlohmann::json record;
  record["argv"] = arguments(argc, argv);
  record["cwd"] = current_folder();
  record["env"] = nlohmann::json::object();
  for (const auto& item : environment()) {
    auto eq = item.find('=');
    record["env"][item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  // Agents of several windows may start in the same folder at once: each its own temporary.
  std::string temp = std::string(file) + "." + std::to_string(own_pid()) + ".tmp";
  std::ofstream(temp, std::ios::binary) << record.dump();
  std::filesystem::rename(temp, file);
}

}  // namespace

int main(int argc, char** argv) {
  binary_streams();
  if (argc == 2 && std::string_view(argv[1]) == "--child") child_main(false);
  if (argc == 2 && std::string_view(argv[1]) == "--grandchild") {
    start_child(false);
    sleep_for_ever();
  }
  if (const char* file = std::getenv("FAKE_TARN_RECORD")) record_start(file, argc, argv);
  event({{"type", "ready"}, {"pid", own_pid()}});

  std::string line;
  while (std::getline(std::cin, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    std::string command = value.is_string() ? value.get<std::string>() : "";
    if (command == "crlf") {
      put(1, "{\"type\":\"crlf\"}\r\n");
    } else if (command == "blank") {
      put(1, "\n   \r\n\t\xe3\x80\x80\n{\"type\":\"after-blank\"}\n");
    } else if (command == "invalid-utf8") {
      put(1, "{\"type\":\"bad\",\"text\":\"a\xff\"}\n{\"type\":\"after-bad\"}\n");
    } else if (command.rfind("huge:", 0) == 0) {
      std::string huge(std::stoull(command.substr(5)), 'x');
      put(1, huge + "\n{\"type\":\"after-huge\"}\n");
    } else if (command.rfind("flood:", 0) == 0) {
      int count = std::stoi(command.substr(6));
      for (int i = 0; i < count; ++i) event({{"type", "flood"}, {"n", i}});
    } else if (command == "stderr") {
      put(2, "oops\r\n\nbad \xff end\n");
      event({{"type", "stderr-done"}});
    } else if (command.rfind("stderr-flood:", 0) == 0) {
      // Lines of 100 bytes on the error stream, as fast as it takes them.
      int count = std::stoi(command.substr(13));
      std::string line(99, 'e');
      line += '\n';
      for (int i = 0; i < count; ++i) put(2, line);
      event({{"type", "stderr-flood-done"}});
    } else if (command == "stop-reading") {
      event({{"type", "not-reading"}});
      sleep_for_ever();
#ifndef _WIN32
    } else if (command == "escape-writer") {
      // A helper of its own session that writes into the agent's output as fast as it can.
      if (::fork() == 0) {
        ::setsid();
        std::string chunk(4096, 'y');
        chunk.back() = '\n';
        while (true) put(1, chunk);
      }
      event({{"type", "writing"}});
    } else if (command == "kill-guard" || command == "stop-guard") {
      // Turns on the guard it runs under, its parent: it runs as the same user.
      pid_t guard = ::getppid();
      event({{"type", "guard"}, {"pid", static_cast<long>(guard)}});
      ::kill(guard, command == "kill-guard" ? SIGKILL : SIGSTOP);
#endif
    } else if (command == "spawn-child" || command == "escape-child") {
      if (!start_child(command == "escape-child")) event({{"type", "no-child"}});
    } else if (command == "partial") {
      put(1, "{\"type\":\"partial\"}");
      return 0;
    } else if (command == "close-output") {
      // Goes on reading its input with its output closed.
#ifdef _WIN32
      std::fclose(stdout);
#else
      ::close(1);
#endif
    } else if (command == "exit") {
      return 0;
    } else {
      event({{"type", "echo"}, {"line", line}});
    }
  }
  return 0;
}
