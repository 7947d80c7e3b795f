// Helpers shared by the code bridge tests: temporary folders, environment changes that are
// undone, and a reader for the deliveries a fake window received.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge_delivery.hpp"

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

// What one delivery handed to a page does.
struct PageScript {
  enum class Kind { reply, event, exited, pasted_image, other } kind = Kind::other;
  std::string document;  // reply
  std::string req_id;    // reply
  bool ok = false;       // reply
  nlohmann::json data;   // reply
  std::string line;      // event: the agent's line as the page receives it
  nlohmann::json value;  // event: the parsed line, or discarded when it is not JSON
};

// A reply as the page's relay receives it.
inline std::string reply_script(const std::string& req_id, bool ok, const nlohmann::json& data,
                                const std::string& document = "") {
  return shell::encode_delivery(
      {shell::BridgeDelivery::Kind::reply, document, req_id, ok,
       data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

// Reads a delivery in the form the page's relay receives it.
inline PageScript read_script(const std::string& entry) {
  PageScript read;
  auto parsed = nlohmann::json::parse(entry, nullptr, false);
  if (!parsed.is_array() || parsed.empty() || !parsed[0].is_string()) return read;
  const std::string kind = parsed[0].get<std::string>();
  if (kind == "x" && parsed.size() == 1) {
    read.kind = PageScript::Kind::exited;
  } else if (kind == "e" && parsed.size() == 2) {
    read.kind = PageScript::Kind::event;
    read.line = parsed[1].get<std::string>();
    read.value = nlohmann::json::parse(read.line, nullptr, false);
  } else if (kind == "r" && parsed.size() == 5) {
    read.kind = PageScript::Kind::reply;
    read.document = parsed[1].get<std::string>();
    read.req_id = parsed[2].get<std::string>();
    read.ok = parsed[3].get<bool>();
    read.data = parsed[4];
  }
  return read;
}

}  // namespace zanfo::testing

namespace zanfo::code_bridge {
using testing::reply_script;
}  // namespace zanfo::code_bridge
