#include "code_bridge/error_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zanfo::code_bridge {
namespace {

using namespace std::chrono_literals;

TEST(ByteBudget, TakesWhatItHasAndRefillsOverTimeUpToTheBurst) {
  const auto t0 = ByteBudget::Clock::time_point{} + 1h;
  ByteBudget budget(10, 100, t0);
  struct Step {
    std::chrono::milliseconds at;
    std::size_t bytes;
    bool taken;
  };
  const Step steps[] = {
      {0ms, 60, true},     // from the burst
      {0ms, 50, false},    // 40 left: nothing is taken
      {0ms, 40, true},     // all of it
      {500ms, 6, false},   // 5 came back in half a second
      {1000ms, 10, true},  // 10 a second
      {100s, 101, false},  // never more than the burst
      {100s, 100, true},   //
      {99s, 1, false},     // a clock that goes back gives nothing back
      {100s, 1, false},    //
  };
  for (const auto& step : steps) {
    EXPECT_EQ(budget.take(step.bytes, t0 + step.at), step.taken)
        << step.bytes << " bytes at " << step.at.count() << " ms";
  }
}

TEST(ErrorOutput, MessagesReachStandardErrorWholeAndInOrder) {
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) write_stderr("message " + std::to_string(i) + "\n");
  ASSERT_TRUE(flush_stderr(10s));
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "message " + std::to_string(i) + "\n";
  EXPECT_EQ(err, expected);
}

#ifndef _WIN32
// A standard error nobody reads (a paused terminal, a stalled log collector): writing returns at
// once, what does not fit is left out, and once the stream takes again a line says how much.
TEST(ErrorOutput, NeverWaitsForAStreamThatTakesNothing) {
  ASSERT_TRUE(flush_stderr(10s));
  int saved = ::dup(2);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::dup2(ends[1], 2);
  ::close(ends[1]);
  const std::string message(1023, 'm');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3072; ++i) write_stderr(message + "\n");
  auto took = std::chrono::steady_clock::now() - start;

  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  EXPECT_TRUE(flush_stderr(10s));
  write_stderr("after\n");
  EXPECT_TRUE(flush_stderr(10s));
  ::dup2(saved, 2);
  ::close(saved);
  reader.join();
  ::close(ends[0]);

  // A bound for a hang, not a figure: the writes used to wait for the reader.
  EXPECT_LT(took, 5s);
  const std::size_t written = 3072 * 1024;
  ASSERT_LT(got.size(), written);
  auto note = got.find("zanfo-desktop: ");
  ASSERT_NE(note, std::string::npos);
  // Whole messages only, then the note, then what came after it.
  EXPECT_EQ(note % 1024, 0u);
  std::string expected_note = "zanfo-desktop: " + std::to_string(written - note) +
                              " bytes de mensagens foram omitidos: a saída de erro não estava "
                              "sendo lida\n";
  EXPECT_EQ(got.substr(note), expected_note + "after\n");
}
#endif

}  // namespace
}  // namespace zanfo::code_bridge
