/*
 * Turns a request path of the local origin into the bytes, content type and, for HTML, security
 * policy of an embedded page. A request is normalised into a key, and up to four keys made from it
 * are tried in order; the first that is found and decompresses answers. Entries are found by
 * binary search, which is only correct while the table stays sorted by key in byte order.
 * Decompressed bytes are not cached, so each hit decodes the stream again and gives the caller its
 * own copy.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ascii.hpp"
#include "assets/asset_table.hpp"

namespace zanfo::assets {
namespace {

const detail::StoredAsset* find_stored(std::string_view key) {
  auto table = detail::stored_assets();
  auto it =
      std::lower_bound(table.begin(), table.end(), key,
                       [](const detail::StoredAsset& a, std::string_view k) { return a.key < k; });
  // The search lands on the first key not below the wanted one, so a miss can point at a
  // neighbour: with "/b" stored, "/a" lands on it. Only the equality test tells a hit from that.
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

// The buffer has exactly the recorded plain size. A stream that decodes to more fails in the
// decoder, and one that decodes to less is caught by comparing the sizes; lookup reports both as a
// missing key.
std::optional<std::string> decompress(const detail::StoredAsset& stored) {
  std::string plain(stored.plain_size, '\0');
  std::size_t decoded_size = plain.size();
  auto result = BrotliDecoderDecompress(stored.size, stored.data, &decoded_size,
                                        reinterpret_cast<uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != stored.plain_size) {
    return std::nullopt;
  }
  return plain;
}

bool is_html(std::string_view key) {
  auto type = content_type_for(key);
  return type == "text/html";
}

// Cuts the query and fragment, undoes percent escapes and makes sure of the leading "/".
std::string key_of_request(std::string_view request_path) {
  // Cutting comes before decoding, so an escaped "?" stays part of the name: "/a%3Fb?c" becomes
  // "/a?b". Without either mark, find_first_of gives npos and the whole path is kept.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  // An escape that does not decode (or decodes to NUL) leaves the path as it came.
  std::string path = config::percent_decode(request_path).value_or(std::string(request_path));
  if (path.starts_with('/')) return path;
  return "/" + path;
}

}  // namespace

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain"},
  }};
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension.
  auto name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = ascii::to_lower(name.substr(dot + 1));
    for (const auto& [extension, type] : kTypes) {
      if (ext == extension) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> lookup(std::string_view key) {
  const auto* stored = find_stored(key);
  if (!stored) return std::nullopt;
  auto bytes = decompress(*stored);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), content_type_for(key)};
}

std::vector<std::string> keys() {
  std::vector<std::string> result;
  for (const auto& stored : detail::stored_assets()) result.emplace_back(stored.key);
  return result;
}

const std::vector<std::string>& global_script_hashes() {
  static const std::vector<std::string> hashes = [] {
    auto stored = detail::global_hashes();
    return std::vector<std::string>(stored.begin(), stored.end());
  }();
  return hashes;
}

std::vector<std::string> page_script_hashes(std::string_view key) {
  for (const auto& page : detail::page_hashes()) {
    if (page.key == key) return {page.hashes.begin(), page.hashes.end()};
  }
  return {};
}

Response serve(std::string_view request_path, const config::Settings& settings) {
  const std::string key = key_of_request(request_path);
  // For "/about" these are "/about", "/about.html", "/about/index.html", then the start page. "/"
  // itself reaches the start page through the last one, since the third is "//index.html".
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  for (const auto& candidate : candidates) {
    auto asset = lookup(candidate);
    if (!asset) continue;
    Response response{candidate, std::move(asset->bytes), std::move(asset->content_type),
                      std::nullopt};
    if (is_html(candidate)) {
      // This auto makes a copy, so appending the page's own hashes leaves the shared static list
      // unchanged for later pages.
      auto hashes = global_script_hashes();
      auto own = page_script_hashes(candidate);
      hashes.insert(hashes.end(), own.begin(), own.end());
      response.content_security_policy = config::content_security_policy(settings, hashes);
    }
    return response;
  }
  // Reached only when even the start page is absent or does not decompress.
  return Response{};
}

}  // namespace zanfo::assets
