// The built-in configuration: identity, the run-time settings, the content security policy of
// local pages. One constant record, read-only once built.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zanfo::config {

struct SemVer {
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long patch = 0;
  std::string pre;    // without the leading "-"
  std::string build;  // without the leading "+"

  // major.minor.patch, then "-" pre, then "+" build, each only when present.
  std::string to_string() const;
  static std::optional<SemVer> parse(std::string_view text);
};

struct Identity {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
  std::vector<std::string> icon_files;
};

// Built once, on first use; the version text is parsed then.
const Identity& identity();

// Where the program finds the hosted service and serves its own pages.
struct Settings {
  std::string service_origin;  // scheme://host[:port], no path
  std::string service_domain;
  std::string local_scheme;  // the custom scheme of the local origin
  std::string local_host;
  // Development builds only: the front end's development server, which then serves the start
  // page and counts as a local origin. Empty in every other build.
  std::string dev_server_origin{};

  // The local origin's address of a path, for instance "zanfo://zanfo.localhost/index.html".
  std::string local_uri(std::string_view path) const;
  // Where a window opens `path`: the development server when there is one, else the local
  // origin.
  std::string start_uri(std::string_view path) const;
  // True when the address's origin is the local origin, or the development server's.
  bool is_local_origin(std::string_view uri) const;
};

// The compiled-in defaults.
Settings default_settings();

// The defaults with the ZANFO_SERVICE_ORIGIN and ZANFO_SERVICE_DOMAIN overrides applied, or a
// message saying what is wrong with an override. `getenv` is injected so tests need not touch
// the process environment.
using Getenv = std::function<const char*(const char*)>;
std::variant<Settings, std::string> settings_from_environment(const Getenv& getenv);

// Checks an origin text: an https origin, or an http one on a loopback host, without path,
// query, fragment or user information. Returns the normalised origin or an error message.
std::variant<std::string, std::string> parse_origin(std::string_view text);

// The host of an absolute address as its parser writes it ("" when it has none or does not
// parse), lower-cased by the parser for http(s).
std::string host_of(std::string_view uri);

// The origin of an absolute address, "scheme://host[:port]" lower-cased, the port written only
// when it is not the scheme's default; "" when the address has no host.
std::string origin_of(std::string_view uri);

// The address with every byte that the URI grammar does not allow (spaces, quotes, control
// characters, non-ASCII bytes, ...) written as a %XX escape; "%" itself is kept. A handler is
// started with the address on its command line, where such a byte could end the argument
// early and add arguments of the page's choosing; the escaped address means the same.
std::string escape_for_handler(std::string_view uri);

// Undoes the %XX escapes of an address part; nullopt when an escape is malformed or the text
// holds or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// True for "localhost", names under ".localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// True when the address's host is "localhost", the local origin's host, the service domain or
// any name under it: the top-level addresses that stay in the window. Exact comparison; an
// address without a host is not internal. The web process applies the same rule.
bool is_internal_host(const Settings& settings, std::string_view uri);

// True for a plain http address of an internal host that is not a loopback host. The service's
// pages are reached over https only: on the way, anyone on the network could put any page in the
// program's own window, so such an address is refused as a failed secure connection would be.
bool is_insecure_internal(const Settings& settings, std::string_view uri);

// The policy text of local pages, directives in their fixed order. `script_hashes` and
// `style_hashes` are added as sources of "script-src" and "style-src".
std::string content_security_policy(const Settings& settings,
                                    const std::vector<std::string>& script_hashes = {},
                                    const std::vector<std::string>& style_hashes = {});

}  // namespace zanfo::config
