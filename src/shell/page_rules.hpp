// What a window does with its page, whichever engine shows it: which top-level navigations go
// ahead and which addresses leave for the system's handlers, how often a lost page is brought
// back by itself, and the built-in page that says what went wrong.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "config.hpp"

namespace zanfo::shell {

// The address's scheme, lower-cased; empty when it has none.
std::string scheme_of(std::string_view uri);

// Only web, mail and phone addresses ever leave the program.
bool openable_externally(std::string_view uri);

// A top-level navigation as the engine reports it before anything is sent.
struct TopNavigation {
  std::string uri;
  bool user_gesture = false;
  // A redirect of a navigation already under way.
  bool redirect = false;
  // The address of the page the window shows now; empty before its first page.
  std::string committed_uri;
  // The window itself asked for this address (its start page, a built-in page it shows).
  bool own = false;
};

struct NavigationVerdict {
  bool allow = false;
  // Hand the address to the system's handler (once per navigation).
  bool open_external = false;
  // Show the built-in page of a refused load, with this reason and host; empty for none.
  std::string failed_reason;
  std::string failed_host;
};

// `internal` is the window's navigation policy: true for the hosts that load inside.
NavigationVerdict decide_top_navigation(const config::Settings& settings,
                                        const std::function<bool(const std::string&)>& internal,
                                        const TopNavigation& navigation);

// Automatic reloads of a lost page: a few a minute, then the built-in page instead, so that a
// page that kills its process every time does not start one again and again.
class ReloadBudget {
 public:
  static constexpr std::size_t kReloads = 3;
  static constexpr std::chrono::seconds kWindow{60};
  using Clock = std::chrono::steady_clock;

  // True (and counted) when one more automatic reload is allowed at `now`.
  bool take(Clock::time_point now);

 private:
  std::deque<Clock::time_point> reloads_;
};

// The built-in page of a load that failed ("dns", "tls", "refused", "timeout", "network",
// "redirect", "other") for `host`.
std::string failed_page_uri(const config::Settings& settings, std::string_view reason,
                            std::string_view host);
// The built-in page of a page whose process stopped ("memory", "other").
std::string stopped_page_uri(const config::Settings& settings, std::string_view reason);
bool is_stopped_page(const config::Settings& settings, std::string_view uri);

}  // namespace zanfo::shell
