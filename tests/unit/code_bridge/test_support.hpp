// Helpers shared by the code bridge tests: temporary folders, environment changes that are
// undone, and a reader for the scripts a fake window received.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zanfo::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zanfo-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// What one script handed to a page does.
struct PageScript {
  enum class Kind { reply, event, exited, other } kind = Kind::other;
  std::string req_id;    // reply
  bool ok = false;       // reply
  nlohmann::json data;   // reply
  std::string line;      // event: the agent's line as the page receives it
  nlohmann::json value;  // event: the parsed line, or discarded when it is not JSON
};

inline PageScript read_script(const std::string& script) {
  static const std::string kReply = "window.__zanfoCode&&window.__zanfoCode._reply(";
  static const std::string kEmit = "window.__zanfoCode&&window.__zanfoCode._emit(JSON.parse(";
  static const std::string kExited =
      "window.__zanfoCode&&window.__zanfoCode._emit({type:'exited'})";
  PageScript read;
  if (script == kExited) {
    read.kind = PageScript::Kind::exited;
  } else if (script.rfind(kEmit, 0) == 0 && script.size() >= kEmit.size() + 2) {
    read.kind = PageScript::Kind::event;
    std::string literal = script.substr(kEmit.size(), script.size() - kEmit.size() - 2);
    read.line = nlohmann::json::parse(literal).get<std::string>();
    read.value = nlohmann::json::parse(read.line, nullptr, false);
  } else if (script.rfind(kReply, 0) == 0 && script.back() == ')') {
    // The arguments form a JSON array once bracketed: id literal, flag, data.
    std::string args = script.substr(kReply.size(), script.size() - kReply.size() - 1);
    auto parsed = nlohmann::json::parse("[" + args + "]");
    read.kind = PageScript::Kind::reply;
    read.req_id = parsed[0].get<std::string>();
    read.ok = parsed[1].get<bool>();
    read.data = parsed[2];
  }
  return read;
}

}  // namespace zanfo::testing
