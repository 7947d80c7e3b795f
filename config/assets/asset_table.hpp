// The stored form of the embedded asset table, as the build step emits it. Only the lookup in
// assets.cpp reads it; everything else goes through assets.hpp.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zanfo::assets::detail {

struct StoredAsset {
  std::string_view key;
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
  std::size_t plain_size;
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// Sorted by key, byte order.
std::span<const StoredAsset> stored_assets();
std::span<const std::string_view> global_hashes();
std::span<const PageHashes> page_hashes();

}  // namespace zanfo::assets::detail
