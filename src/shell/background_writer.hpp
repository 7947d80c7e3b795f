// Writes a state file on a thread of its own, so that the UI thread never waits for the disk
// (two fsyncs per save, a slow or hung network home). Only the newest text of a file matters: a
// text superseded before it was written is skipped.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zanfo::shell {

class BackgroundWriter {
 public:
  using Write = std::function<bool(const std::filesystem::path&, const std::string&)>;

  explicit BackgroundWriter(Write write);
  // Writes what is still pending, then ends the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  void write(std::filesystem::path path, std::string text);
  // Returns once everything handed over so far is written (at exit).
  void flush();

 private:
  void loop();

  Write write_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::filesystem::path, std::string> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zanfo::shell
