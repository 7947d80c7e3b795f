/*
 * Parses and checks addresses, version texts and environment overrides, and derives from them the
 * origins, host decisions and policy text that settings lead to. Address questions go through
 * parse_uri, which decodes the host and refuses what cannot stand in an origin. host_of and
 * origin_of turn such a refusal into an empty string, which the yes-or-no checks read as "no".
 * Environment overrides are laid over the defaults, the origin before the domain, because the
 * domain is first derived from the origin.
 */
#include "config.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "ascii.hpp"
#include "settings_defaults.hpp"

namespace zanfo::config {
namespace {

// "0" passes and "01" does not. from_chars accepts neither a sign nor leading blanks here and
// reports overflow through ec; comparing end with the end of the text refuses leftovers, as in
// "1x".
std::optional<unsigned long> parse_number(std::string_view text) {
  // Semantic versions forbid leading zeros and signs.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks the dot-separated parts of a pre-release or build text: "rc.1" passes, "rc..1" does not.
// After a trailing dot, as in "rc.", start equals the size, so the next part is empty and is
// refused too.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!ascii::is_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The parts of an absolute address that the checks below need. Host and user information are
// percent-decoded; a part that is absent is nullopt, a part that is present but empty is "".
struct UriParts {
  std::string scheme;
  std::optional<std::string> userinfo;
  std::optional<std::string> host;  // without the brackets of an IP literal
  int port = -1;                    // -1: none written
  bool bare_path = true;            // the path is "" or "/"
  bool query = false;
  bool fragment = false;
};

// Owns the lists uriparser allocates and frees them only after a successful parse. Copying is
// deleted because two copies would free the same lists. The ranges inside uri point into the
// parsed text, which must outlive this object.
struct ParsedUri {
  UriUriA uri{};
  bool ok = false;
  explicit ParsedUri(std::string_view text) {
    const char* error = nullptr;
    ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
  }
  ~ParsedUri() {
    if (ok) uriFreeUriMembersA(&uri);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

std::optional<std::string_view> range(const UriTextRangeA& r) {
  if (!r.first) return std::nullopt;
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

// What a host name may hold written out (RFC 3986 reg-name without escapes). A host that decodes
// to anything else would make an origin text that is no origin at all: "https://a%2Fb/" would
// give "https://a/b".
bool host_name_char(char c) {
  return ascii::is_alnum(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Absolute addresses only (a scheme is required); a port past 65535, a malformed escape, an
// IP literal of a future version, or a host that decodes to anything but those characters
// (international names arrive from the web engine in their ASCII form) does not parse.
std::optional<UriParts> parse_uri(std::string_view text) {
  ParsedUri parsed(text);
  if (!parsed.ok) return std::nullopt;
  const UriUriA& uri = parsed.uri;
  // The parser also accepts relative references such as "a/b", so a missing scheme has to be
  // refused here.
  auto scheme = range(uri.scheme);
  if (!scheme || scheme->empty()) return std::nullopt;
  UriParts parts;
  parts.scheme = ascii::to_lower(*scheme);
  if (auto userinfo = range(uri.userInfo)) {
    parts.userinfo = percent_decode(*userinfo);
    // A failed decode leaves nullopt, which would otherwise read as "no user information" and let
    // a malformed address through.
    if (!parts.userinfo) return std::nullopt;
  }
  if (auto host = range(uri.hostText)) {
    if (uri.hostData.ipFuture.first) return std::nullopt;
    // An IPv6 literal holds no escapes to undo. It contains colons, which host_name_char refuses,
    // so it gets the looser printable test below.
    parts.host = uri.hostData.ip6 ? std::optional<std::string>(*host) : percent_decode(*host);
    auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    // An empty host passes all_of; origin_of and parse_origin refuse it later.
    if (!parts.host || !std::all_of(parts.host->begin(), parts.host->end(),
                                    uri.hostData.ip6 ? printable : host_name_char)) {
      return std::nullopt;
    }
  }
  if (auto port = range(uri.portText); port && !port->empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc{} || end != port->data() + port->size() || value > 65535) {
      return std::nullopt;
    }
    parts.port = static_cast<int>(value);
  }
  parts.bare_path = !uri.pathHead || (uri.pathHead == uri.pathTail && !uri.absolutePath &&
                                      uri.pathHead->text.first == uri.pathHead->text.afterLast);
  parts.query = uri.query.first != nullptr;
  parts.fragment = uri.fragment.first != nullptr;
  return parts;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  // The unescape call works on NUL-terminated text and would stop early at an embedded NUL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    // An escape needs two characters after "%": in "%4" at + 2 equals the size and the text is
    // refused, in "%41" it is still inside.
    if (at + 2 >= text.size() || !ascii::is_xdigit(text[at + 1]) ||
        !ascii::is_xdigit(text[at + 2])) {
      return std::nullopt;
    }
  }
  std::string decoded(text);
  // Decoding never lengthens the text, so it can be done in place; the returned pointer marks the
  // new end. "a%20b" shrinks from five characters to three, and "+" stays a plus.
  const char* end = uriUnescapeInPlaceExA(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  decoded.resize(static_cast<std::size_t>(end - decoded.data()));
  // "%00" is a well-formed escape, so it gets past the loop and is only caught once decoded.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

// Gives back exactly the text that parse accepted, since parse refuses leading zeros and empty
// suffixes.
std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part is cut first because it may itself contain "-": "1.0.0+a-b" has build "a-b" and
  // no pre-release. After that the first "-" ends the numbers, so "1.0.0-rc-1" has pre-release
  // "rc-1".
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
    // The result is dereferenced unchecked, so this literal must be a version that SemVer::parse
    // accepts.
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

// "index.html" and "/index.html" give the same address, and an empty path gives the root "/".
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

// Compares whole origins, not prefixes, so a longer host that merely begins with local_host does
// not match. origin_of lower-cases scheme and host and drops default ports, so the settings must
// be in that form to match.
bool Settings::is_local_origin(std::string_view uri) const {
  const std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  return origin == local_scheme + "://" + local_host ||
         (!dev_server_origin.empty() && origin == dev_server_origin);
}

Settings default_settings() {
  // Values are given by position and must follow the order in which Settings declares its fields.
  return Settings{kDefaultServiceOrigin, kDefaultServiceDomain, "zanfo", kDefaultLocalHost,
                  kDevServerOrigin};
}

// Keeping "%" means existing escapes are not escaped twice: "a b%20c" becomes "a%20b%20c".
std::string escape_for_handler(std::string_view uri) {
  // Unreserved and reserved characters of the URI grammar, and "%" of the escapes already there.
  constexpr std::string_view kept = "-._~:/?#[]@!$&'()*+,;=%";
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(uri.size());
  for (char c : uri) {
    if (ascii::is_alnum(c) || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // char may be signed, and a byte such as 0xC3 would then give a negative index into hex. As
      // unsigned it splits into 12 and 3, written "%C3".
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

// Empty both for an address that does not parse and for one without a host. IPv6 hosts come back
// without brackets.
std::string host_of(std::string_view uri) {
  auto parsed = parse_uri(uri);
  if (!parsed || !parsed->host) return {};
  // Host names compare case-insensitively; the web engine hands us lower-case hosts too.
  return ascii::to_lower(*parsed->host);
}

std::string origin_of(std::string_view uri) {
  auto parsed = parse_uri(uri);
  if (!parsed) return {};
  std::string host = host_of(uri);
  if (host.empty()) return {};
  const std::string& scheme = parsed->scheme;
  // Among the hosts parse_uri lets through, only an IPv6 literal can contain a colon, so a colon
  // means the brackets must be put back.
  std::string origin =
      scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  int port = parsed->port;
  bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  if (port > 0 && !default_port) origin += ":" + std::to_string(port);
  return origin;
}

// Expects a lower-case host, as host_of returns it, since the comparisons are exact.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // ".localhost" has 10 characters, so something must stand before the dot.
  if (host.size() > 10 && host.ends_with(".localhost")) return true;
  if (!host.starts_with("127.")) return false;
  // Dotted quad inside 127.0.0.0/8.
  int parts = 0;
  std::size_t start = 0;
  // The "<=" lets the loop see the empty part after a trailing dot, so "127.0.0.1." is refused
  // instead of ending with four good parts.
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
  // Short forms such as "127.1" have fewer parts and do not count as loopback.
  return parts == 4;
}

// Looks at the host alone; scheme and port play no part.
bool is_internal_host(const Settings& settings, std::string_view uri) {
  const std::string host = host_of(uri);
  if (host.empty()) return false;
  if (host == "localhost" || host == settings.local_host) return true;
  const std::string& domain = settings.service_domain;
  if (host == domain) return true;
  // The character before the domain must be a dot: for "example.com", "a.example.com" is internal
  // and "myexample.com" is not. The size test keeps that index in range and asks for at least one
  // character before the dot.
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// "https:" differs from "http:" at the fifth character, so only plain http gets past the loop.
// Loopback hosts are exempt, matching what parse_origin allows.
bool is_insecure_internal(const Settings& settings, std::string_view uri) {
  constexpr std::string_view plain = "http:";
  if (uri.size() < plain.size()) return false;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (ascii::to_lower(uri[i]) != plain[i]) return false;
  }
  return is_internal_host(settings, uri) && !is_loopback_host(host_of(uri));
}

// Both alternatives are strings, so only the index tells them apart: 0 holds the normalised
// origin, 1 the reason for refusal. Callers must test index() and get by number.
std::variant<std::string, std::string> parse_origin(std::string_view text) {
  using R = std::variant<std::string, std::string>;
  auto fail = [&](const std::string& why) {
    return R{std::in_place_index<1>, "'" + std::string(text) + "' " + why};
  };
  auto uri = parse_uri(text);
  if (!uri) return fail("is not an absolute address");
  const std::string& scheme = uri->scheme;
  if (!uri->host || uri->host->empty()) return fail("has no host");
  if (uri->userinfo) return fail("must not carry user information");
  if (!uri->bare_path) return fail("must not have a path");
  if (uri->query || uri->fragment) {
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
  // An empty variable counts as unset and keeps the default.
  if (origin && *origin) {
    auto parsed = parse_origin(origin);
    if (parsed.index() == 1) return "ZANFO_SERVICE_ORIGIN: " + std::get<1>(parsed);
    settings.service_origin = std::get<0>(parsed);
    // Without its own override the domain follows the overriding origin.
    settings.service_domain = host_of(settings.service_origin);
  }
  // Handled after the origin so that an explicit domain replaces the one derived from it.
  if (domain && *domain) {
    std::string_view d = domain;
    bool ok = d.front() != '.' && d.back() != '.' && std::all_of(d.begin(), d.end(), [](char c) {
                return ascii::is_alnum(c) || c == '.' || c == '-';
              });
    if (!ok) return "ZANFO_SERVICE_DOMAIN: '" + std::string(d) + "' is not a domain name";
    // host_of returns lower-case hosts and is_internal_host compares exactly, so the domain has to
    // be lower-case too.
    settings.service_domain = ascii::to_lower(d);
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
  // Browsers ignore 'unsafe-inline' in a directive that also lists a hash, so passing any style
  // hash turns off all inline styles not covered by one.
  policy += "; " + join("style-src 'self' 'unsafe-inline'", style_hashes);
  policy += "; font-src 'self' data:";
  // There is no 'unsafe-inline' here, so an inline script runs only if its hash is in
  // script_hashes.
  policy += "; " + join("script-src 'self'", script_hashes);
  return policy;
}

}  // namespace zanfo::config
