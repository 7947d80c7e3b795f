// A stand-in for the coding agent, started by the unit tests under the name `tarn`. It records
// how it was started, says it is ready, and then acts on each input line: a JSON string that
// names a command below makes it misbehave in that way; any other line is echoed back as an
// event.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace {

void put(int fd, const std::string& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) std::_Exit(3);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void event(const nlohmann::json& value) {
  put(1, value.dump() + "\n");
}

[[noreturn]] void sleep_for_ever() {
  while (true) ::pause();
}

void record_start(const char* file, int argc, char** argv) {
  nlohmann::json record;
  record["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["cwd"] = std::filesystem::current_path().string();
  record["env"] = nlohmann::json::object();
  for (char** entry = environ; *entry; ++entry) {
    std::string item(*entry);
    auto eq = item.find('=');
    record["env"][item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  // Agents of several windows may start in the same folder at once: each its own temporary.
  std::string temp = std::string(file) + "." + std::to_string(::getpid()) + ".tmp";
  std::ofstream(temp) << record.dump();
  std::filesystem::rename(temp, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("FAKE_TARN_RECORD")) record_start(file, argc, argv);
  event({{"type", "ready"}, {"pid", ::getpid()}});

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
    } else if (command == "stop-reading") {
      event({{"type", "not-reading"}});
      sleep_for_ever();
    } else if (command == "spawn-child" || command == "escape-child") {
      bool escape = command == "escape-child";
      pid_t pid = ::fork();
      if (pid == 0) {
        // The child keeps the inherited output pipe open while it sleeps.
        if (escape) ::setsid();
        event({{"type", escape ? "escaped" : "child"}, {"pid", ::getpid()}});
        sleep_for_ever();
      }
    } else if (command == "partial") {
      put(1, "{\"type\":\"partial\"}");
      return 0;
    } else if (command == "exit") {
      return 0;
    } else {
      event({{"type", "echo"}, {"line", line}});
    }
  }
  return 0;
}
