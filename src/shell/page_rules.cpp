#include "shell/page_rules.hpp"

#include "ascii.hpp"

namespace zanfo::shell {

namespace {

// Everything but the unreserved characters escaped, so a host name cannot add a parameter.
std::string query_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (ascii::is_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string scheme_of(std::string_view uri) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool other = ascii::is_digit(c) || c == '+' || c == '-' || c == '.';
    if (!ascii::is_alpha(c) && (i == 0 || !other)) return {};
    scheme += ascii::to_lower(c);
  }
  return scheme;
}

bool openable_externally(std::string_view uri) {
  auto scheme = scheme_of(uri);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

NavigationVerdict decide_top_navigation(const config::Settings& settings,
                                        const std::function<bool(const std::string&)>& internal,
                                        const TopNavigation& navigation) {
  const std::string& uri = navigation.uri;
  const std::string scheme = scheme_of(uri);
  NavigationVerdict verdict;
  if (scheme == "http" || scheme == "https") {
    if (config::is_insecure_internal(settings, uri)) {
      verdict.failed_reason = "tls";
      verdict.failed_host = config::host_of(uri);
      return verdict;
    }
    if (internal && internal(uri)) {
      verdict.allow = true;
      return verdict;
    }
    verdict.open_external = true;
    // The built-in page was handing the window over and the service sent it elsewhere (a login
    // on another domain): nothing more would happen in the window, so it says what did.
    if (navigation.redirect && settings.is_local_origin(navigation.committed_uri)) {
      verdict.failed_reason = "redirect";
      verdict.failed_host = config::host_of(uri);
    }
    return verdict;
  }
  if (settings.is_local_origin(uri)) {
    // The built-in pages are the window's own: a page of the service never takes the window
    // there, only the window itself or a built-in page does.
    verdict.allow = navigation.own || navigation.committed_uri.empty() ||
                    settings.is_local_origin(navigation.committed_uri);
    return verdict;
  }
  if (scheme == "about" && uri == "about:blank") {
    verdict.allow = true;
    return verdict;
  }
  // A mail or phone address starts a program of the user's: only the user's own click may do
  // that, never a script by itself. No page may make the window load a file or another scheme.
  verdict.open_external = (scheme == "mailto" || scheme == "tel") && navigation.user_gesture;
  return verdict;
}

bool ReloadBudget::take(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() > kWindow) reloads_.pop_front();
  if (reloads_.size() >= kReloads) return false;
  reloads_.push_back(now);
  return true;
}

std::string failed_page_uri(const config::Settings& settings, std::string_view reason,
                            std::string_view host) {
  return settings.start_uri("index.html?failed=" + query_value(reason) +
                            "&host=" + query_value(host));
}

std::string stopped_page_uri(const config::Settings& settings, std::string_view reason) {
  return settings.start_uri("index.html?stopped=" + query_value(reason));
}

bool is_stopped_page(const config::Settings& settings, std::string_view uri) {
  return uri.starts_with(settings.start_uri("index.html?stopped="));
}

}  // namespace zanfo::shell
