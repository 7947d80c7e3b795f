#include "shell/background_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zanfo::shell {
namespace {

using namespace std::chrono_literals;

// The writes a writer made, in order; the first one can be held to pile up later ones.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> writes;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool hold_first = false;

  BackgroundWriter::Write writer() {
    return [this](const std::filesystem::path& path, const std::string& text) {
      bool first;
      {
        std::lock_guard lock(mutex);
        first = writes.empty();
        writes.emplace_back(path.string(), text);
      }
      if (first && hold_first) released.wait();
      return true;
    };
  }
};

TEST(BackgroundWriter, WritesOffTheCallingThreadAndOnlyTheNewestPendingText) {
  Recorder recorder;
  recorder.hold_first = true;
  BackgroundWriter writer(recorder.writer());
  writer.write("/a", "1");
  // The first write is now held on the writer's thread; the caller has not waited for it.
  while (true) {
    std::lock_guard lock(recorder.mutex);
    if (!recorder.writes.empty()) break;
  }
  writer.write("/a", "2");
  writer.write("/b", "x");
  writer.write("/a", "3");
  recorder.release.set_value();
  writer.flush();
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.writes, (std::vector<std::pair<std::string, std::string>>{
                                 {"/a", "1"}, {"/a", "3"}, {"/b", "x"}}));
}

TEST(BackgroundWriter, WritesWhatIsPendingBeforeItEnds) {
  Recorder recorder;
  {
    BackgroundWriter writer(recorder.writer());
    writer.write("/a", "last");
  }
  std::lock_guard lock(recorder.mutex);
  ASSERT_FALSE(recorder.writes.empty());
  EXPECT_EQ(recorder.writes.back(), (std::pair<std::string, std::string>{"/a", "last"}));
}

}  // namespace
}  // namespace zanfo::shell
