// The built-in pages: the launch splash and everything it loads, compiled into the program from
// the front-end build. The shell serves them under the local origin through `serve`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"

namespace zanfo::assets {

struct Asset {
  std::string bytes;  // as served, after decompression
  std::string content_type;
};

// Exact, case-sensitive lookup of a key such as "/index.html".
std::optional<Asset> lookup(std::string_view key);

// Every key of the table, in byte order.
std::vector<std::string> keys();

// The content type of a key's extension; "application/octet-stream" when it is not known.
std::string content_type_for(std::string_view key);

// Hashes in policy source form ("'sha256-...'"): those of every script file, which hold for every
// page, and those of one page's inline scripts (empty for a key without any).
const std::vector<std::string>& global_script_hashes();
std::vector<std::string> page_script_hashes(std::string_view key);

struct Response {
  std::string key;  // the entry that answered; empty only when the table has no start page
  std::string bytes;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // set for HTML pages
};

// Answers a request of the local origin. The path may carry a query or fragment and may lack its
// leading "/". A path without an entry is tried with ".html" and "/index.html" appended, and
// ends on the start page "/index.html".
Response serve(std::string_view request_path, const config::Settings& settings);

}  // namespace zanfo::assets
