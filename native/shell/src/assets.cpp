/*
 * Finds the embedded file that answers a request path, names its MIME type and unpacks its Brotli
 * data. The scheme handler in app.cpp calls resolve_asset first and decompress_asset only when an
 * entry was found. The lookup is a hash table with one displacement per bucket, so each candidate
 * path costs a single probe. Nothing is cached here: each request decompresses its entry anew.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell {

const AssetEntry* EmbeddedAssets::find(std::string_view path) const {
  // Without entries or displacements there is no slot to index below.
  if (entries.empty() || displacements.empty()) return nullptr;
  const uint64_t hash = asset_hash(path);
  const uint32_t bucket = asset_bucket(hash, static_cast<uint32_t>(displacements.size()));
  const uint32_t slot =
      asset_slot(hash, displacements[bucket], static_cast<uint32_t>(entries.size()));
  const AssetEntry& entry = entries[slot];
  // The hash leads any path to some slot, also one that was never embedded, so the stored path has
  // the last word.
  return entry.path == path ? &entry : nullptr;
}

// Tries the path itself, then the page of that name, then the folder's index, then the root page:
// "/docs/" tries "/docs/", "/docs.html", "/docs/index.html" and "/index.html". An unknown path
// therefore gets the root page, not an error, as long as one is embedded.
ResolvedAsset resolve_asset(const EmbeddedAssets& assets, std::string_view request_path) {
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // For "/" the trimmed path is replaced by nothing, or the third candidate would be
  // "//index.html".
  const std::string candidates[] = {path, trimmed + ".html",
                                    (trimmed == "/" ? "" : trimmed) + "/index.html",
                                    "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const AssetEntry* entry = assets.find(candidate)) {
      // The type follows the entry found, not the request: "/docs" answered by "/docs.html" is
      // text/html.
      return {entry, mime_type_for(entry->path)};
    }
  }
  return {nullptr, mime_type_for("/index.html")};
}

std::string mime_type_for(std::string_view path) {
  // Keep the size equal to the list: a larger one leaves empty pairs, which a name ending in a dot
  // would match.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"xml", "application/xml"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"pdf", "application/pdf"},
  }};
  // Only the last segment counts, so the dot in "/v1.2/readme" is no extension, and "app.js.map"
  // is looked up as "map".
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  size_t available_in = entry.compressed.size();
  const uint8_t* next_in = entry.compressed.data();
  BrotliDecoderResult result;
  // Each round yields up to 64 KiB, and the decoder moves next_in and available_in on by itself.
  // The whole input is there from the start, so a request for more input means a truncated entry:
  // it ends the loop and fails below.
  do {
    uint8_t buffer[65536];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Released before the result is looked at, so failure frees the decoder too.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace shell
