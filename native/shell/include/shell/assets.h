// The web application's files compiled into the program, and how a request path finds one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// One embedded file: its path ("/index.html") and its brotli-compressed bytes.
struct AssetEntry {
  std::string_view path;
  std::span<const uint8_t> compressed;
};

// Script hashes of one page, for a content-security policy.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> script_hashes;
};

// Read-only tables fixed at build time. `entries` holds one file per slot of a minimal perfect
// hash; `displacements` holds one value per bucket (see asset_slot).
struct EmbeddedAssets {
  std::span<const AssetEntry> entries;
  std::span<const uint32_t> displacements;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;

  // The entry stored under exactly `path`, or null: one hash and one key comparison.
  const AssetEntry* find(std::string_view path) const;
};

// A 64-bit bit mixer (the finaliser of MurmurHash3), spreading every input bit over the output.
constexpr uint64_t asset_mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The one hash both the generator and the lookup compute: 64-bit FNV-1a of the key, mixed.
constexpr uint64_t asset_hash(std::string_view key) {
  uint64_t h = 14695981039346656037ull;
  for (char c : key) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  return asset_mix(h);
}

// The bucket of a key's hash among `buckets` buckets.
constexpr uint32_t asset_bucket(uint64_t hash, uint32_t buckets) {
  return static_cast<uint32_t>((hash >> 32) % buckets);
}

// The slot of a key's hash among `slot_count` slots, given its bucket's displacement.
constexpr uint32_t asset_slot(uint64_t hash, uint32_t displacement, uint32_t slot_count) {
  return static_cast<uint32_t>(asset_mix(hash + displacement * 0x9e3779b97f4a7c15ull) % slot_count);
}

// What a request for a path is answered with.
struct ResolvedAsset {
  const AssetEntry* entry;
  std::string mime_type;
};

// Finds the file for a request path (query and fragment are ignored): the path, then path +
// ".html", then path + "/index.html", else "/index.html". Null entry only when the table has
// no "/index.html" either.
ResolvedAsset resolve_asset(const EmbeddedAssets& assets, std::string_view request_path);

// The MIME type for a file name's extension, compared case-insensitively.
std::string mime_type_for(std::string_view path);

// Decompresses one entry; nothing when its bytes are not a valid brotli stream.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

}  // namespace shell
