/*
 * Keeps one token in a slot that take() empties, whether the token was fresh or stale.
 */
#include "shell/recent_token.hpp"

namespace zanfo::shell {

void RecentToken::offer(std::string token, Clock::time_point at) {
  if (token.empty()) return;
  token_ = std::move(token);
  at_ = at;
}

std::optional<std::string> RecentToken::take(Clock::time_point now) {
  auto token = std::move(token_);
  // A moved-from optional still counts as filled.
  token_.reset();
  if (!token || now < at_ || now - at_ >= kFreshFor) return std::nullopt;
  return token;
}

}  // namespace zanfo::shell
