// Addresses and paths that pages and the web engine hand native code: through the origin
// checks (which pages may talk to native code), the internal-host check (the navigation rule:
// which top-level addresses stay in the window) and the asset table's request paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app.hpp"
#include "config.hpp"
#include "fuzz_support.hpp"
#ifdef ZANFO_FUZZ_ASSETS
#include "assets/assets.hpp"
#endif

namespace {

namespace config = zanfo::config;

config::Settings loopback_settings() {
  config::Settings settings = config::default_settings();
  settings.service_origin = "http://127.0.0.1:8080";
  settings.service_domain = "127.0.0.1";
  settings.dev_server_origin = "http://localhost:1420";
  return settings;
}

bool lower_printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c >= 0x7F || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

void check_address(const config::Settings& settings, const std::string& uri) {
  const std::string host = config::host_of(uri);
  FUZZ_CHECK(lower_printable_ascii(host));

  // The navigation rule: an address stays in the window only by its host.
  const bool internal = config::is_internal_host(settings, uri);
  if (internal) FUZZ_CHECK(!host.empty());
  const std::string& domain = settings.service_domain;
  // A name under the domain has a label of its own before it: ".marvet.cloud" is none.
  const bool under_domain =
      host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain));
  FUZZ_CHECK(internal == (host == "localhost" || host == settings.local_host || under_domain));

  // Every page that may talk to native code stays in the window.
  const bool bridge = zanfo::is_bridge_origin(settings, uri);
  if (bridge) FUZZ_CHECK(internal);

  // An origin is its own origin, with the same host: checking it again changes nothing.
  const std::string origin = config::origin_of(uri);
  if (!origin.empty()) {
    FUZZ_CHECK(config::origin_of(origin) == origin);
    FUZZ_CHECK(config::host_of(origin) == host);
    FUZZ_CHECK(config::is_internal_host(settings, origin) == internal);
    FUZZ_CHECK(zanfo::is_bridge_origin(settings, origin) == bridge);
  } else {
    FUZZ_CHECK(!bridge);
  }

  // What the origin check of a setting accepts is an origin, and accepted again as itself.
  auto parsed = config::parse_origin(uri);
  if (parsed.index() == 0) {
    const std::string& accepted = std::get<0>(parsed);
    FUZZ_CHECK(accepted == origin);
    auto again = config::parse_origin(accepted);
    FUZZ_CHECK(again.index() == 0 && std::get<0>(again) == accepted);
    FUZZ_CHECK(accepted.starts_with("https://") || config::is_loopback_host(host));
  }

  auto decoded = config::percent_decode(uri);
  if (decoded) {
    FUZZ_CHECK(decoded->find('\0') == std::string::npos);
    FUZZ_CHECK(decoded->size() <= uri.size());
    if (uri.find('%') == std::string::npos) FUZZ_CHECK(*decoded == uri);
  }
}

#ifdef ZANFO_FUZZ_ASSETS
void check_request_path(const config::Settings& settings, const std::string& path) {
  auto response = zanfo::assets::serve(path, settings);
  // The table has its start page: every request is answered by one of its entries.
  FUZZ_CHECK(!response.key.empty());
  auto entry = zanfo::assets::lookup(response.key);
  FUZZ_CHECK(entry && entry->bytes.size() == response.bytes.size());
  FUZZ_CHECK(response.content_type == zanfo::assets::content_type_for(response.key));
  FUZZ_CHECK(response.content_security_policy.has_value() ==
             (response.content_type == "text/html"));
  // A query or a fragment never changes which entry answers.
  if (path.find_first_of("?#") == std::string::npos) {
    FUZZ_CHECK(zanfo::assets::serve(path + "?x=1#top", settings).key == response.key);
    // An entry's own key answers with that entry.
    if (zanfo::assets::lookup(path)) FUZZ_CHECK(response.key == path);
  }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const config::Settings defaults = config::default_settings();
  static const config::Settings loopback = loopback_settings();
  std::string text(reinterpret_cast<const char*>(data), size);
  check_address(defaults, text);
  check_address(loopback, text);
#ifdef ZANFO_FUZZ_ASSETS
  check_request_path(defaults, text);
#endif
  return 0;
}
