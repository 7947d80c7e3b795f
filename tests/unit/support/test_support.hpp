// Helpers shared by the platform and code bridge tests: temporary folders, environment changes
// that are undone, and a reader for the deliveries a fake window received.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "shell/bridge_delivery.hpp"

#ifdef _WIN32
#include <random>

#include "platform/win32_text.hpp"
#else
#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#endif

namespace zanfo::testing {

#ifdef _WIN32
inline constexpr char kSearchPathSeparator = ';';
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr char kSearchPathSeparator = ':';
inline constexpr const char* kProgramSuffix = "";
#endif

// A search path (like PATH) of these folders.
inline std::string search_path(std::initializer_list<std::string> folders) {
  std::string joined;
  for (const auto& folder : folders) {
    if (!joined.empty()) joined += kSearchPathSeparator;
    joined += folder;
  }
  return joined;
}

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() / ("zanfo-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "zanfo-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const {
    return path_;
  }
  std::string str() const {
    return path_.string();
  }

 private:
  std::filesystem::path path_;
};

// The names in a folder, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Fails one step of the platform's file writes with an errno value while it lives.
class ScopedFileFault {
 public:
  ScopedFileFault(platform::FileStep step, int error) {
    platform::set_file_fault([step, error](platform::FileStep asked, const std::filesystem::path&) {
      return asked == step ? error : 0;
    });
  }
  ~ScopedFileFault() { platform::set_file_fault({}); }
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;
};

#ifndef _WIN32
// A small file system of its own (256 KiB of memory), to fill up or make read-only as a real
// disk would be. Mounting needs the right to (root, or a user namespace); mounted() says whether
// it worked, and tests skip without it.
class SmallDisk {
 public:
  SmallDisk() {
    if (::mount("zanfo-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") ==
        0) {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }

  // Writes a file named `name` until the disk is full.
  void fill(const std::string& name) {
    std::ofstream out(dir_.path() / name, std::ios::binary);
    std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) out.flush();
  }
  bool make_read_only() {
    return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};
#endif

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    old_ = get(name);
    set(name, value);
  }
  ~ScopedEnv() { set(name_.c_str(), old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#ifdef _WIN32
  // Through the wide calls, which change the C library's copy and the process's own, in UTF-16.
  static std::optional<std::string> get(const char* name) {
    if (const wchar_t* value = ::_wgetenv(platform::win32::widen(name).c_str())) {
      return platform::win32::narrow(value);
    }
    return std::nullopt;
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    ::_wputenv_s(platform::win32::widen(name).c_str(),
                 value ? platform::win32::widen(*value).c_str() : L"");
  }
#else
  static std::optional<std::string> get(const char* name) {
    if (const char* value = ::getenv(name)) return value;
    return std::nullopt;
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
#endif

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
      {shell::BridgeDelivery::Kind::reply,
       document,
       req_id,
       ok,
       data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
       {}});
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
