#include "config.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "settings_defaults.hpp"

namespace zanfo::config {
namespace {

std::optional<unsigned long> parse_number(std::string_view text) {
  // Semantic versions forbid leading zeros and signs.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!g_ascii_isalnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse_uri(std::string_view text) {
  std::string copy(text);
  return UriPtr(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr));
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::array<unsigned long, 3> numbers{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    numbers[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  v.major = numbers[0];
  v.minor = numbers[1];
  v.patch = numbers[2];
  return v;
}

const Identity& identity() {
  static const Identity id = [] {
    Identity i;
    i.product_name = "Zanfo";
    i.version = *SemVer::parse("0.8.2");
    i.identifier = "cloud.marvet.zanfo";
    i.package_name = "zanfo-desktop";
    i.description =
        "Zanfo Desktop — cliente desktop multiplataforma do Zanfo (casca fina em volta do "
        "serviço web)";
    i.authors = {"Equipe Marvet <desktop@marvet.cloud>"};
    i.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
    return i;
  }();
  return id;
}

std::string Settings::local_uri(std::string_view path) const {
  std::string uri = local_scheme + "://" + local_host;
  if (path.empty() || path.front() != '/') uri += '/';
  uri += path;
  return uri;
}

std::string Settings::start_uri(std::string_view path) const {
  if (dev_server_origin.empty()) return local_uri(path);
  std::string uri = dev_server_origin;
  if (path.empty() || path.front() != '/') uri += '/';
  uri += path;
  return uri;
}

bool Settings::is_local_origin(std::string_view uri) const {
  const std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  return origin == local_scheme + "://" + local_host ||
         (!dev_server_origin.empty() && origin == dev_server_origin);
}

Settings default_settings() {
  return Settings{kDefaultServiceOrigin, kDefaultServiceDomain, "zanfo", kDefaultLocalHost,
                  kDevServerOrigin};
}

std::string host_of(std::string_view uri) {
  auto parsed = parse_uri(uri);
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed.get());
  if (!host) return {};
  // Host names compare case-insensitively; the web engine hands us lower-case hosts too.
  std::string lower(host);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower;
}

std::string origin_of(std::string_view uri) {
  auto parsed = parse_uri(uri);
  if (!parsed) return {};
  std::string host = host_of(uri);
  if (host.empty()) return {};
  std::string scheme = g_uri_get_scheme(parsed.get());
  for (char& c : scheme) c = g_ascii_tolower(c);
  std::string origin =
      scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  int port = g_uri_get_port(parsed.get());
  bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  if (port > 0 && !default_port) origin += ":" + std::to_string(port);
  return origin;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.size() > 10 && host.ends_with(".localhost")) return true;
  if (!host.starts_with("127.")) return false;
  // Dotted quad inside 127.0.0.0/8.
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    auto part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || value > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool is_internal_host(const Settings& settings, std::string_view uri) {
  const std::string host = host_of(uri);
  if (host.empty()) return false;
  if (host == "localhost" || host == settings.local_host) return true;
  const std::string& domain = settings.service_domain;
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::variant<std::string, std::string> parse_origin(std::string_view text) {
  using R = std::variant<std::string, std::string>;
  auto fail = [&](const std::string& why) {
    return R{std::in_place_index<1>, "'" + std::string(text) + "' " + why};
  };
  auto uri = parse_uri(text);
  if (!uri) return fail("is not an absolute address");
  std::string scheme = g_uri_get_scheme(uri.get());
  for (char& c : scheme) c = g_ascii_tolower(c);
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) return fail("has no host");
  if (g_uri_get_userinfo(uri.get())) return fail("must not carry user information");
  std::string path = g_uri_get_path(uri.get());
  if (!path.empty() && path != "/") return fail("must not have a path");
  if (g_uri_get_query(uri.get()) || g_uri_get_fragment(uri.get())) {
    return fail("must not have a query or fragment");
  }
  if (scheme == "http") {
    if (!is_loopback_host(host_of(text))) return fail("may use plain http only on a loopback host");
  } else if (scheme != "https") {
    return fail("must be an https origin");
  }
  return R{std::in_place_index<0>, origin_of(text)};
}

std::variant<Settings, std::string> settings_from_environment(const Getenv& getenv) {
  Settings settings = default_settings();
  const char* origin = getenv("ZANFO_SERVICE_ORIGIN");
  const char* domain = getenv("ZANFO_SERVICE_DOMAIN");
  if (origin && *origin) {
    auto parsed = parse_origin(origin);
    if (parsed.index() == 1) return "ZANFO_SERVICE_ORIGIN: " + std::get<1>(parsed);
    settings.service_origin = std::get<0>(parsed);
    // Without its own override the domain follows the overriding origin.
    settings.service_domain = host_of(settings.service_origin);
  }
  if (domain && *domain) {
    std::string_view d = domain;
    bool ok = d.front() != '.' && d.back() != '.' && std::all_of(d.begin(), d.end(), [](char c) {
                return g_ascii_isalnum(c) || c == '.' || c == '-';
              });
    if (!ok) return "ZANFO_SERVICE_DOMAIN: '" + std::string(d) + "' is not a domain name";
    settings.service_domain.assign(d);
    for (char& c : settings.service_domain) c = g_ascii_tolower(c);
  }
  return settings;
}

std::string content_security_policy(const Settings& settings,
                                    const std::vector<std::string>& script_hashes,
                                    const std::vector<std::string>& style_hashes) {
  // The shell has no page-command or asset endpoint of its own, so their sources are left out
  // of "connect-src" and "img-src".
  auto join = [](std::string directive, const std::vector<std::string>& extra) {
    for (const auto& source : extra) directive += " " + source;
    return directive;
  };
  std::string policy;
  policy += "default-src 'self'";
  policy += "; connect-src 'self' " + settings.service_origin;
  policy += "; img-src 'self' data:";
  policy += "; " + join("style-src 'self' 'unsafe-inline'", style_hashes);
  policy += "; font-src 'self' data:";
  policy += "; " + join("script-src 'self'", script_hashes);
  return policy;
}

}  // namespace zanfo::config
