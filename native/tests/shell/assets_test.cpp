/*
 * Checks how a request path finds its embedded asset, with which MIME type, and how the Brotli
 * data is unpacked. AssetTable builds a table at run time: the perfect hash gives each path its
 * slot, and the path's own text, compressed, serves as the content. The entries point into memory
 * that the AssetTable owns, so it must outlive what a lookup returns. The lookup tests share the
 * table from site, others build their own.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "perfect_hash.h"
#include "shell/assets.h"

namespace {

// A table of the given paths, laid out by the build's perfect hash, each holding its path's
// bytes compressed.
class AssetTable {
 public:
  explicit AssetTable(std::vector<std::string> paths) : paths_(std::move(paths)) {
    const auto hash = tarvel::tools::build_perfect_hash(paths_);
    EXPECT_TRUE(hash.has_value());
    displacements_ = hash->displacements;
    // Sized before the loop because entries keep pointers to the blobs' bytes. If the vector grew
    // later, its strings would move, and short ones hold their bytes inside the string object.
    blobs_.resize(paths_.size());
    entries_.resize(paths_.size());
    for (size_t i = 0; i < paths_.size(); ++i) {
      std::string& blob = blobs_[i];
      blob.resize(BrotliEncoderMaxCompressedSize(paths_[i].size()) + 16);
      // Goes in as the room available and comes out as the length written, to which the blob is
      // then cut.
      size_t size = blob.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, paths_[i].size(),
                            reinterpret_cast<const uint8_t*>(paths_[i].data()), &size,
                            reinterpret_cast<uint8_t*>(blob.data()));
      blob.resize(size);
      // The slot comes from the hash, not from i: a lookup works out the same slot from the
      // displacements. The pointer is taken after the blob has its final size.
      entries_[hash->slot_of_key[i]] = {
          paths_[i], {reinterpret_cast<const uint8_t*>(blob.data()), blob.size()}};
    }
    assets_.entries = entries_;
    assets_.displacements = displacements_;
  }

  const shell::EmbeddedAssets& assets() const { return assets_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> blobs_;
  std::vector<shell::AssetEntry> entries_;
  std::vector<uint32_t> displacements_;
  shell::EmbeddedAssets assets_;
};

// Built on first use and kept until the program ends, so entries stay valid from one test to the
// next. The upper-case extensions are there to show that the MIME type ignores case.
const AssetTable& site() {
  static const AssetTable table({"/index.html", "/about.html", "/legal/index.html", "/sw.js",
                                 "/assets/app.JS", "/fonts/onder.TTF", "/favicon/icon.svg",
                                 "/manifest.webmanifest"});
  return table;
}

struct LookupCase {
  const char* request;
  const char* served;
  const char* mime;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesPathThenHtmlThenIndexThenFallback) {
  const auto& c = GetParam();
  const shell::ResolvedAsset asset = shell::resolve_asset(site().assets(), c.request);
  // A null entry means nothing was found, and the next line would read through it.
  ASSERT_NE(asset.entry, nullptr);
  EXPECT_EQ(asset.entry->path, c.served);
  EXPECT_EQ(asset.mime_type, c.mime);
}

// For "/legal" there is neither that path nor "/legal.html", so "/legal/index.html" is served;
// "/legal/terms" fails all three and gets "/index.html". The MIME type follows the file served,
// not the request: "/missing.png" comes back as text/html. A query or fragment is dropped before
// the lookup.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetLookup,
    testing::Values(LookupCase{"/sw.js", "/sw.js", "text/javascript"},
                    LookupCase{"/about", "/about.html", "text/html"},
                    LookupCase{"/legal", "/legal/index.html", "text/html"},
                    LookupCase{"/legal/", "/legal/index.html", "text/html"},
                    LookupCase{"/legal/terms", "/index.html", "text/html"},
                    LookupCase{"/", "/index.html", "text/html"},
                    LookupCase{"/missing.png", "/index.html", "text/html"},
                    LookupCase{"/sw.js?v=2#top", "/sw.js", "text/javascript"},
                    LookupCase{"/about?from=home", "/about.html", "text/html"},
                    LookupCase{"/assets/app.JS", "/assets/app.JS", "text/javascript"},
                    LookupCase{"/fonts/onder.TTF", "/fonts/onder.TTF", "font/ttf"},
                    LookupCase{"/favicon/icon.svg", "/favicon/icon.svg", "image/svg+xml"},
                    LookupCase{"/manifest.webmanifest", "/manifest.webmanifest",
                               "application/manifest+json"}));

TEST(AssetTable, PerfectHashFindsEveryKeyAndNothingElse) {
  std::vector<std::string> paths;
  for (int i = 0; i < 500; ++i) paths.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  const AssetTable table(paths);
  for (const std::string& path : paths) {
    const shell::AssetEntry* entry = table.assets().find(path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(entry->path, path);
  }
  // The table has as many slots as keys, so an unknown path can also land on a filled slot.
  // Comparing the stored path is what rejects it, and that comparison minds case.
  EXPECT_EQ(table.assets().find("/assets/chunk-500.js"), nullptr);
  EXPECT_EQ(table.assets().find("/ASSETS/chunk-1.js"), nullptr);
}

TEST(AssetTable, EntriesDecompressToTheirBytes) {
  const shell::AssetEntry* entry = site().assets().find("/legal/index.html");
  ASSERT_NE(entry, nullptr);
  // The expected text is the path itself, because AssetTable compresses each path as its content.
  EXPECT_EQ(shell::decompress_asset(*entry), "/legal/index.html");
  const uint8_t garbage[] = {0xff, 0x00, 0x13};
  // Bytes that are not a Brotli stream give no value, rather than an empty or partial text.
  EXPECT_FALSE(shell::decompress_asset({"/x", garbage}).has_value());
}

TEST(AssetTable, WithoutIndexNothingIsServed) {
  const AssetTable table({"/sw.js"});
  // The last fallback is an ordinary entry for "/index.html"; a table without it has nothing to
  // fall back on, so the entry is null.
  EXPECT_EQ(shell::resolve_asset(table.assets(), "/legal/terms").entry, nullptr);
  // An empty table has no slots at all, and the lookup must still answer null.
  EXPECT_EQ(shell::resolve_asset(shell::EmbeddedAssets{}, "/").entry, nullptr);
}

}  // namespace
