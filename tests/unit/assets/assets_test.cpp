/*
 * Compares what zanfo::assets holds and serves with the front-end build folder on disk, then
 * checks how requests, content types and the page's script policy are resolved. The script and
 * style names contain a content hash, so hashed_key finds them in the table and no test spells
 * them out. Expected bytes come from disk and the expected policy hash is computed here with
 * nettle, which keeps both independent of the table. The tests share only constant paths and
 * helpers without state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "ascii.hpp"
#include "assets/asset_table.hpp"
#include "assets/assets.hpp"

namespace fs = std::filesystem;
using zanfo::assets::lookup;
using zanfo::assets::serve;

namespace {

// Comes from the build as a macro. The folder has to exist when the tests run, since dist_keys
// throws on a missing one.
const fs::path kDist = ZANFO_TEST_DIST_DIR;

// A file that cannot be opened gives an empty string and no error, so callers have to check for
// that.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> dist_keys() {
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // generic_string writes forward slashes on every platform, and with the added slash the result
    // has the form of a table key, such as "/favicon.png".
    if (entry.is_regular_file())
      keys.insert("/" + entry.path().lexically_relative(kDist).generic_string());
  }
  return keys;
}

// The hashed name the front-end build gives a file: "/assets/index-" and eight characters of
// the content hash, then the extension.
std::string hashed_key(std::string_view extension) {
  const std::string_view prefix = "/assets/index-";
  for (const auto& key : zanfo::assets::keys()) {
    std::string_view k = key;
    if (!k.starts_with(prefix) || !k.ends_with(extension)) continue;
    // The prefix has no dot and the extension begins with one, so they cannot overlap and the
    // length cannot wrap below zero. For "/assets/index-Ab3_x-9Z.js" it is 25 - 14 - 3 = 8.
    auto hash = k.substr(prefix.size(), k.size() - prefix.size() - extension.size());
    if (hash.size() == 8 && std::all_of(hash.begin(), hash.end(), [](char c) {
          return zanfo::ascii::is_alnum(c) || c == '_' || c == '-';
        })) {
      return key;
    }
  }
  // An empty string means that no key matched.
  return {};
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, as it would match for ever.
void erase_all(std::string& text, std::string_view what, std::string_view with = "") {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The stored page is the HTML parser's serialization of the built page: the same document with
// another doctype spelling, explicit empty attribute values, no self-closing slashes and
// different white space between elements. This reduces both forms to what they share.
std::string html_essence(std::string html) {
  // White space has to go first: "<link crossorigin />" becomes "<linkcrossorigin/>", where the
  // last step finds "/>". The parser's '<link crossorigin="">' then ends as the same
  // "<linkcrossorigin>". Differences of white space inside text or attributes go unnoticed too.
  std::erase_if(html, [](char c) { return zanfo::ascii::is_space(c); });
  erase_all(html, "<!doctype", "<!DOCTYPE");
  erase_all(html, "=\"\"");
  erase_all(html, "/>", ">");
  return html;
}

// Builds the quoted source expression that a Content-Security-Policy uses to allow a script by its
// SHA-256 digest.
std::string csp_hash(const std::string& bytes) {
  sha256_ctx sum;
  sha256_init(&sum);
  sha256_update(&sum, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&sum, sizeof digest, digest);
  // base64_encode_raw writes no terminator; the extra zeroed byte ends the string.
  char base64[BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE) + 1] = {};
  base64_encode_raw(base64, sizeof digest, digest);
  return "'sha256-" + std::string(base64) + "'";
}

// The first address reappears under connect-src in the policy expected below, so the two have to
// change together.
zanfo::config::Settings test_settings() {
  return {"http://127.0.0.1:8123", "127.0.0.1", "zanfo", "zanfo.localhost"};
}

// The caller makes sure that four bytes exist from this offset. The cast keeps a byte of 0x80 or
// more from being sign-extended over the higher bits; 00 00 04 00 gives 1024.
std::uint32_t big_endian_32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

TEST(AssetTable, HoldsExactlyTheFilesOfTheFrontEndBuild) {
  auto keys = zanfo::assets::keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), dist_keys());
  // A duplicate key would vanish in the set above, but not in this count, which has to follow the
  // number of files in the build.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_FALSE(hashed_key(".js").empty());
  EXPECT_FALSE(hashed_key(".css").empty());
  for (const char* key : {"/index.html", "/favicon.png", "/brand-mark.png"}) {
    EXPECT_TRUE(lookup(key)) << key;
  }
}

TEST(AssetTable, EveryKeyRoundTripsToItsFile) {
  for (const auto& key : zanfo::assets::keys()) {
    SCOPED_TRACE(key);
    auto asset = lookup(key);
    ASSERT_TRUE(asset);
    // The leading slash is dropped because joining an absolute path would discard kDist.
    const std::string file = read_file(kDist / key.substr(1));
    ASSERT_FALSE(file.empty());
    if (key.ends_with(".html")) {
      EXPECT_EQ(html_essence(asset->bytes), html_essence(file));
    } else {
      EXPECT_EQ(asset->bytes, file);
    }
  }
}

TEST(AssetTable, StartPageIsStoredAsTheParserWritesIt) {
  auto page = lookup("/index.html");
  ASSERT_TRUE(page);
  const std::string first_line = page->bytes.substr(0, page->bytes.find('\n'));
  EXPECT_EQ(first_line, "<!DOCTYPE html><html lang=\"pt-BR\"><head>");
  const std::string js = hashed_key(".js");
  const std::string css = hashed_key(".css");
  // Ties the page to the hashed names in the table: a page that still named an earlier build's
  // script or style would fail here.
  EXPECT_NE(
      page->bytes.find("<script type=\"module\" crossorigin=\"\" src=\"" + js + "\"></script>"),
      std::string::npos);
  EXPECT_NE(page->bytes.find("<link rel=\"stylesheet\" crossorigin=\"\" href=\"" + css + "\">"),
            std::string::npos);
}

TEST(AssetTable, EveryEntryIsStoredCompressed) {
  for (const auto& stored : zanfo::assets::detail::stored_assets()) {
    SCOPED_TRACE(std::string(stored.key));
    auto asset = lookup(stored.key);
    ASSERT_TRUE(asset);
    const std::string raw(reinterpret_cast<const char*>(stored.data), stored.size);
    EXPECT_NE(raw, asset->bytes);
    // The recorded plain size has to equal the length that lookup returns after unpacking.
    EXPECT_EQ(asset->bytes.size(), stored.plain_size);
    if (stored.key.ends_with(".png")) {
      EXPECT_FALSE(raw.starts_with("\x89PNG"));
    }
  }
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
  EXPECT_TRUE(lookup("/index.html"));
  // Near misses fail here even where serve accepts them: "index.html" without its slash is no key,
  // yet serve resolves it.
  for (const char* key : {"/INDEX.HTML", "/Index.html", "index.html", "/index.html/", "/index",
                          "/favicon.PNG", "", "/"}) {
    EXPECT_FALSE(lookup(key)) << key;
  }
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  EXPECT_EQ(lookup("/index.html")->content_type, "text/html");
  EXPECT_EQ(lookup(hashed_key(".js"))->content_type, "text/javascript");
  EXPECT_EQ(lookup(hashed_key(".css"))->content_type, "text/css");
  EXPECT_EQ(lookup("/favicon.png")->content_type, "image/png");
  EXPECT_EQ(lookup("/brand-mark.png")->content_type, "image/png");
  using zanfo::assets::content_type_for;
  EXPECT_EQ(content_type_for("/a/b.json"), "application/json");
  EXPECT_EQ(content_type_for("/x.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/f.woff2"), "font/woff2");
  // Unlike lookup, the extension is matched without regard to case.
  EXPECT_EQ(content_type_for("/LOGO.PNG"), "image/png");
  EXPECT_EQ(content_type_for("/archive.bin"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/no-extension"), "application/octet-stream");
  // A dot in a folder's name does not start an extension.
  EXPECT_EQ(content_type_for("/dir.d/file"), "application/octet-stream");
}

TEST(AssetServing, FallsBackToTheStartPage) {
  const auto settings = test_settings();
  struct Case {
    const char* request;
    const char* key;
  };
  // Queries and fragments are cut, escapes decoded and a missing leading slash supplied before the
  // key is looked up. Whatever still matches no key, a broken escape or a name in the wrong case
  // included, gets the start page and not an error.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html?hold=offline", "/index.html"},
      {"/?hold", "/index.html"},
      {"/favicon.png", "/favicon.png"},
      {"favicon.png", "/favicon.png"},
      {"/favicon.png?v=2#top", "/favicon.png"},
      {"/brand%2Dmark.png", "/brand-mark.png"},
      {"/Favicon.png", "/index.html"},
      {"/INDEX.HTML", "/index.html"},
      {"/assets", "/index.html"},
      {"/assets/", "/index.html"},
      {"/projects/42/settings", "/index.html"},
      {"/%ZZ", "/index.html"},
      {"/%00", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto response = serve(c.request, settings);
    EXPECT_EQ(response.key, c.key);
    auto asset = lookup(c.key);
    ASSERT_TRUE(asset);
    EXPECT_EQ(response.bytes, asset->bytes);
    EXPECT_EQ(response.content_type, asset->content_type);
  }
}

TEST(AssetServing, StartPagePolicyAllowsExactlyTheServedScript) {
  const auto settings = test_settings();
  const std::string js_key = hashed_key(".js");
  const auto script = serve(js_key, settings);
  // Without this stop, a fallback to the start page would go on to hash HTML as if it were the
  // script.
  ASSERT_EQ(script.key, js_key);
  EXPECT_FALSE(script.content_security_policy);

  const auto page = serve("/", settings);
  ASSERT_TRUE(page.content_security_policy);
  const std::string& policy = *page.content_security_policy;
  EXPECT_EQ(policy,
            "default-src 'self'; connect-src 'self' http://127.0.0.1:8123; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self' " +
                csp_hash(script.bytes));

  EXPECT_EQ(zanfo::assets::global_script_hashes(),
            std::vector<std::string>{csp_hash(script.bytes)});
  EXPECT_TRUE(zanfo::assets::page_script_hashes("/index.html").empty());
  // A 32-byte digest takes 44 base64 characters; with the 8 of "'sha256-" and the closing quote
  // that makes 53.
  for (const auto& hash : zanfo::assets::global_script_hashes()) EXPECT_EQ(hash.size(), 53u);
}

TEST(AssetServing, OnlyHtmlCarriesAPolicy) {
  const auto settings = test_settings();
  for (const auto& key : zanfo::assets::keys()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(serve(key, settings).content_security_policy.has_value(), key.ends_with(".html"));
  }
}

TEST(AssetImages, PngsDecodeToTheirSizes) {
  struct Case {
    const char* key;
    std::uint32_t size;
  };
  for (const auto& c : {Case{"/brand-mark.png", 1024}, Case{"/favicon.png", 64}}) {
    SCOPED_TRACE(c.key);
    auto png = lookup(c.key);
    ASSERT_TRUE(png);
    // The 8-byte signature and the 25-byte IHDR chunk make 33, so every fixed offset read below is
    // in range.
    ASSERT_GT(png->bytes.size(), 33u);
    EXPECT_EQ(png->bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png->bytes.substr(12, 4), "IHDR");
    // Width and height follow the signature, the chunk length and the chunk type: 8 + 4 + 4 = 16,
    // then 20.
    EXPECT_EQ(big_endian_32(png->bytes, 16), c.size);
    EXPECT_EQ(big_endian_32(png->bytes, 20), c.size);
    EXPECT_EQ(png->bytes[24], 8);  // bit depth
    EXPECT_EQ(png->bytes[25], 6);  // truecolour with alpha
    // The IEND type and its checksum close a PNG, so a truncated image fails here although its
    // header is intact.
    EXPECT_TRUE(png->bytes.ends_with(std::string("IEND\xae\x42\x60\x82", 8)));
  }
}
