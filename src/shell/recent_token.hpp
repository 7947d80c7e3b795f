// The activation token a notification server hands out just before it reports a click on a
// notification (the freedesktop ActivationToken signal). Only the freshest one belongs to the
// click that follows; an old one belongs to nothing, and each is used once.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zanfo::shell {

class RecentToken {
 public:
  using Clock = std::chrono::steady_clock;
  // Longer than the server takes between the token and the click's report, much shorter than
  // a user takes between two clicks.
  static constexpr Clock::duration kFreshFor = std::chrono::seconds(2);

  void offer(std::string token, Clock::time_point at);
  // The token offered less than kFreshFor before `now`, once.
  std::optional<std::string> take(Clock::time_point now);

 private:
  std::optional<std::string> token_;
  Clock::time_point at_{};
};

}  // namespace zanfo::shell
