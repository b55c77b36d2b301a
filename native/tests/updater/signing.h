// Test keys and minisign signatures made with libsodium, in the format the updater reads.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::testing {

// The encoded length from libsodium counts a terminating NUL, which the last resize drops: 42
// bytes need a buffer of 57 characters and give a string of 56.
inline std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The id is random and not derived from the key pair, so a test can give two different keys the
// same id.
struct TestKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};

  static TestKey make() {
    // Only a negative result is a failure; libsodium answers 1 when it is already initialised, so
    // making several keys is fine.
    if (sodium_init() < 0) std::abort();
    TestKey key;
    randombytes_buf(key.id.data(), key.id.size());
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
  }

  // The text of a minisign public key file.
  std::string public_file() const {
    // Two algorithm letters, 8 id bytes and 32 key bytes make 42 bytes, which encode to 56
    // characters without padding.
    std::vector<uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), id.begin(), id.end());
    bytes.insert(bytes.end(), public_key.begin(), public_key.end());
    return "untrusted comment: minisign public key\n" + base64(bytes) + "\n";
  }

  // A minisign signature file of `data`: prehashed ("ED") unless `legacy`.
  std::string sign(std::string_view data, std::string_view trusted = "timestamp:1767225600",
                   bool legacy = false) const {
    std::vector<uint8_t> message(data.begin(), data.end());
    // A prehashed signature signs the unkeyed 64-byte BLAKE2b digest of the data, a legacy one the
    // data itself.
    if (!legacy) {
      std::vector<uint8_t> digest(crypto_generichash_BYTES_MAX);
      crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
      message = digest;
    }
    std::vector<uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secret_key.data());
    // The second letter tells the reader which message was signed, so it has to follow the same
    // flag as the hashing above.
    std::vector<uint8_t> line{'E', legacy ? uint8_t('d') : uint8_t('D')};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    // The global signature covers the 64 raw signature bytes followed by the comment's text,
    // without its "trusted comment: " prefix. This ties the comment to this one signature.
    std::vector<uint8_t> covered = signature;
    covered.insert(covered.end(), trusted.begin(), trusted.end());
    std::vector<uint8_t> global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), secret_key.data());
    return "untrusted comment: signature from a test key\n" + base64(line) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + base64(global) + "\n";
  }

  // A signature as the service makes it: its trusted comment names the package's version.
  std::string sign_release(std::string_view data, std::string_view version) const {
    // The fields are separated by tabs, and the version stands between two others, so a reader has
    // to stop at the next tab.
    return sign(data, "timestamp:1767225600\tfile:tarvel\tversion:" + std::string(version) + "\thashed");
  }
};

}  // namespace tarvel::testing
