/*
 * Tests of the configuration layer: version parsing, settings built from environment variables,
 * the classing of hosts and origins, the content security policy, percent decoding and the
 * escaping of addresses for a handler. Most tests walk a table of inputs and expected results,
 * where a null pointer in the expected column stands for a refusal. The settings tests pass in a
 * lookup function over a map, so they choose their variables without touching the real process
 * environment. Other tests take a copy of the default settings, change one field and ask again.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zanfo::config {
namespace {

// These values repeat the identity built into the application, so a change of version, package
// name or icon order has to be made here too. Of the icons only the first and the last are pinned.
TEST(Identity, VersionIsParsedAndFormatted) {
  const auto& id = identity();
  EXPECT_EQ(id.version.major, 0u);
  EXPECT_EQ(id.version.minor, 8u);
  EXPECT_EQ(id.version.patch, 2u);
  EXPECT_EQ(id.version.to_string(), "0.8.2");
  EXPECT_EQ(id.identifier, "cloud.marvet.zanfo");
  EXPECT_EQ(id.package_name, "zanfo-desktop");
  EXPECT_TRUE(
      id.description.starts_with("Zanfo Desktop — cliente desktop multiplataforma do Zanfo"));
  EXPECT_EQ(id.icon_files.front(), "icons/32x32.png");
  EXPECT_EQ(id.icon_files.back(), "icons/icon.ico");
}

// An accepted text must come back unchanged, so parsing may lose neither the pre-release nor the
// build part. Refused are a leading zero, too few or too many numbers, a letter for a number, an
// empty pre-release, empty text and a sign.
TEST(SemVer, FormsAndRejections) {
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: rejected
  };
  const Case cases[] = {
      {"0.8.2", "0.8.2"},
      {"1.2.3-beta.1", "1.2.3-beta.1"},
      {"1.2.3+build.7", "1.2.3+build.7"},
      {"1.2.3-rc.1+abc", "1.2.3-rc.1+abc"},
      {"01.2.3", nullptr},
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"1.2.x", nullptr},
      {"1.2.3-", nullptr},
      {"", nullptr},
      {"-1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    if (c.formatted) {
      // Fatal, because the next line dereferences the parsed value.
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->to_string(), c.formatted);
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
}

// Returns a lookup with getenv's contract: a null pointer for a missing name, otherwise the value.
// The lambda owns the map, so a returned pointer is good only while the callable that gave it
// lives.
Getenv env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(Settings, DefaultsWithoutOverrides) {
  auto result = settings_from_environment(env({}));
  // The result is a variant: index 0 holds the settings, index 1 the text of an error.
  ASSERT_EQ(result.index(), 0u);
  const auto& s = std::get<Settings>(result);
  EXPECT_EQ(s.service_origin, "https://zanfo.marvet.cloud");
  EXPECT_EQ(s.service_domain, "marvet.cloud");
  EXPECT_EQ(s.local_host, "zanfo.localhost");
  EXPECT_EQ(s.local_uri("index.html"), "zanfo://zanfo.localhost/index.html");
}

// With an empty development origin pages start from the local scheme. Once it is set, start_uri
// moves to it, while the local scheme still counts as local. A match needs scheme, host and port
// together, with the case of the host ignored, so port 1421, a missing port, https and the numeric
// loopback address all fail.
TEST(Settings, StartPageFromTheLocalOriginOrTheDevelopmentServer) {
  Settings s = default_settings();
  // No build of the tests loads from the development server.
  EXPECT_EQ(s.dev_server_origin, "");
  EXPECT_EQ(s.start_uri("index.html"), "zanfo://zanfo.localhost/index.html");
  EXPECT_TRUE(s.is_local_origin("zanfo://zanfo.localhost/index.html"));
  EXPECT_FALSE(s.is_local_origin("http://localhost:1420/"));

  s.dev_server_origin = "http://localhost:1420";
  EXPECT_EQ(s.start_uri("index.html"), "http://localhost:1420/index.html");
  // A path that begins with a slash gains no second one when it is joined to the origin.
  EXPECT_EQ(s.start_uri("/"), "http://localhost:1420/");
  struct Case {
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"zanfo://zanfo.localhost/index.html", true},
      {"http://localhost:1420/", true},
      {"http://LOCALHOST:1420/src/main.js", true},
      {"http://localhost:1421/", false},
      {"http://localhost/", false},
      {"https://localhost:1420/", false},
      {"http://127.0.0.1:1420/", false},
      {"http://evil.localhost:1420/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(s.is_local_origin(c.uri), c.local) << c.uri;
}

// Without a domain override the domain is taken from the origin's host, in lower case and without
// port or brackets: the IPv6 row with port 8000 gives ::1. One trailing slash is dropped from the
// origin, but a path, a query or a user name makes it an error.
TEST(Settings, OriginOverrides) {
  struct Case {
    const char* origin;
    const char* domain;
    const char* want_origin;  // nullptr: an error
    const char* want_domain;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123", nullptr, "http://127.0.0.1:8123", "127.0.0.1"},
      {"http://127.0.0.1:8123/", nullptr, "http://127.0.0.1:8123", "127.0.0.1"},
      {"http://localhost:9000", nullptr, "http://localhost:9000", "localhost"},
      {"https://app.example.com", "example.com", "https://app.example.com", "example.com"},
      {"HTTPS://App.Example.com", nullptr, "https://app.example.com", "app.example.com"},
      {"http://[::1]:8000", nullptr, "http://[::1]:8000", "::1"},
      // Plain http only on loopback hosts.
      {"http://zanfo.marvet.cloud", nullptr, nullptr, nullptr},
      {"http://127.0.0.1.evil.com", nullptr, nullptr, nullptr},
      {"https://x.com/path", nullptr, nullptr, nullptr},
      {"https://x.com/?q=1", nullptr, nullptr, nullptr},
      {"https://user@x.com", nullptr, nullptr, nullptr},
      {"ftp://x.com", nullptr, nullptr, nullptr},
      {"zanfo.marvet.cloud", nullptr, nullptr, nullptr},
      {"https://x.com", "bad domain", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars{{"ZANFO_SERVICE_ORIGIN", c.origin}};
    // Set only when the row has a domain, so that a null tests an absent variable and not an empty
    // one.
    if (c.domain) vars["ZANFO_SERVICE_DOMAIN"] = c.domain;
    auto result = settings_from_environment(env(vars));
    if (!c.want_origin) {
      ASSERT_EQ(result.index(), 1u) << c.origin;
      // Only the prefix shared by both variables is searched for, since the last row is refused
      // for its domain and the others for their origin.
      EXPECT_NE(std::get<std::string>(result).find("ZANFO_SERVICE_"), std::string::npos);
      continue;
    }
    // GoogleTest evaluates the streamed operands only when the assertion fails. On a settings
    // result std::get<1> would throw, but then it is not reached.
    ASSERT_EQ(result.index(), 0u) << c.origin << ": " << std::get<1>(result);
    EXPECT_EQ(std::get<Settings>(result).service_origin, c.want_origin);
    EXPECT_EQ(std::get<Settings>(result).service_domain, c.want_domain);
  }
}

// The first comparison is of the whole string, so the order and spacing of the directives count.
// Script hashes are the first list and style hashes the second; each is appended to the end of its
// own directive. The connect-src entry follows the service origin of the settings passed in.
TEST(Policy, DirectivesInOrderWithHashes) {
  Settings s = default_settings();
  EXPECT_EQ(content_security_policy(s),
            "default-src 'self'; connect-src 'self' https://zanfo.marvet.cloud; img-src 'self' "
            "data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'");
  s.service_origin = "http://127.0.0.1:4000";
  auto policy = content_security_policy(s, {"'sha256-AAA='"}, {"'sha256-BBB='"});
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:4000;"), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'sha256-BBB=';"), std::string::npos);
  // script-src is the last directive and has no closing semicolon, unlike the two searched for
  // above.
  EXPECT_TRUE(policy.ends_with("; script-src 'self' 'sha256-AAA='"));
}

TEST(Hosts, LoopbackAndHostOf) {
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("127.255.0.9"));
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_TRUE(is_loopback_host("zanfo.localhost"));
  EXPECT_FALSE(is_loopback_host("127.0.0.1.nip.io"));
  EXPECT_FALSE(is_loopback_host("128.0.0.1"));
  EXPECT_FALSE(is_loopback_host("localhost.com"));
  EXPECT_EQ(host_of("https://A.marvet.cloud/x"), "a.marvet.cloud");
  EXPECT_EQ(host_of("mailto:a@b.c"), "");
  EXPECT_EQ(host_of("zanfo://zanfo.localhost/index.html"), "zanfo.localhost");
  EXPECT_EQ(host_of("not a uri"), "");
}

// Insecure takes both conditions: the http scheme, in either case, and an internal host that is
// not loopback. The service domain followed by further labels is a foreign name, and an address
// without a host gives false.
TEST(Hosts, PlainHttpOfAnInternalHostIsRefusedButOnLoopback) {
  const Settings settings = default_settings();
  struct Case {
    std::string_view uri;
    bool insecure;
  };
  const Case cases[] = {
      {"http://zanfo.marvet.cloud/", true},
      {"HTTP://Zanfo.Marvet.Cloud/login", true},
      {"http://marvet.cloud/", true},
      {"https://zanfo.marvet.cloud/", false},
      // Loopback names and the local origin's host stay reachable over plain http.
      {"http://localhost:1420/", false},
      {"http://127.0.0.1:8080/", false},
      {"http://zanfo.localhost/", false},
      // Foreign addresses go to the system's handler whatever their scheme.
      {"http://example.com/", false},
      {"http://marvet.cloud.example.com/", false},
      {"ws://zanfo.marvet.cloud/", false},
      {"http:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_insecure_internal(settings, c.uri), c.insecure) << c.uri;
}

// host_of and origin_of refuse together: where one gives empty text, so does the other. The escape
// %41 becomes A and then a. Port 443 is the https default and is left out of the origin, 8443 is
// kept, and 65536 is one above the largest port. Brackets leave the host but stay in the origin.
TEST(Hosts, EscapesAreUndoneAndWhatDoesNotParseHasNoHost) {
  struct Case {
    std::string_view uri, host, origin;
  };
  const Case cases[] = {
      {"https://%41.com/", "a.com", "https://a.com"},
      {"HTTPS://[::1]:443/x", "::1", "https://[::1]"},
      {"https://x.com:8443/p?q#f", "x.com", "https://x.com:8443"},
      {"https://x%00.com/", "", ""},
      {"https://x.com:65536/", "", ""},
      {"https://[v1.x]/", "", ""},
      // International names reach us from the web engine in their ASCII form only.
      {"https://b%C3%BCcher.de/", "", ""},
      // A host that decodes to a character no host name holds: the web engine refuses it, and
      // its "origin" would be none ("https://u/", "https://a@zanfo.marvet.cloud").
      {"https://u%2F/", "", ""},
      {"https://a%40zanfo.marvet.cloud/", "", ""},
      {"https://zanfo.marvet.cloud%3A443/", "", ""},
      {"https://a%3Fb.com/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_of(c.uri), c.host) << c.uri;
    EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
  }
}

TEST(PercentDecode, UndoesEscapesAndRefusesMalformedOnesAndNul) {
  struct Case {
    std::string_view text;
    const char* decoded;  // nullptr: refused
  };
  // A plus sign is no space here, and hex digits may have either case. Nothing is normalised, so
  // the decoded text can hold parent-folder segments. The last row gives its length, 4, because a
  // view made from the literal alone would end at the raw NUL.
  const Case cases[] = {
      {"/a%20b", "/a b"},     {"/%2e%2E/x", "/../x"},
      {"/%C3%A9", "/\u00E9"}, {"/%2F", "//"},
      {"/+a", "/+a"},         {"/%zz", nullptr},
      {"/%4", nullptr},       {"/%", nullptr},
      {"/a%00b", nullptr},    {std::string_view("/a\0b", 4), nullptr},
  };
  for (const auto& c : cases) {
    auto decoded = percent_decode(c.text);
    if (c.decoded) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, c.decoded);
    } else {
      EXPECT_FALSE(decoded) << c.text;
    }
  }
}

// A handler gets the address as one argument: nothing in it may end that argument, while an
// address that is already well written passes unchanged.
TEST(EscapeForHandler, BytesOutsideTheUriGrammarAreEscaped) {
  struct Case {
    std::string_view uri;
    std::string_view escaped;
  };
  // An existing %20 is not escaped again into %2520. Escaping goes byte by byte, so the two bytes
  // C3 A1 become %C3%A1. The explicit length 12 in the last row takes in the raw NUL and the
  // letter after it.
  const Case cases[] = {
      {"https://example.com/a?b=c&d=e#f", "https://example.com/a?b=c&d=e#f"},
      {"https://[::1]:8080/%20x", "https://[::1]:8080/%20x"},
      {"mailto:a@example.com?subject=Ol\xC3\xA1 mundo",
       "mailto:a@example.com?subject=Ol%C3%A1%20mundo"},
      {"mailto:x\" /m \"y", "mailto:x%22%20/m%20%22y"},
      {"tel:1\t2\r\n3", "tel:1%092%0D%0A3"},
      {"https://x/<a>{b}|c\\d^e`f", "https://x/%3Ca%3E%7Bb%7D%7Cc%5Cd%5Ee%60f"},
      {std::string_view("https://x/\0a", 12), "https://x/%00a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_handler(c.uri), c.escaped) << c.uri;
  }
}

}  // namespace
}  // namespace zanfo::config
