// minisign signatures: the public key and the verification of a package with its trusted comment.
#include <sodium.h>

#include "updater.h"
#include "updater_text.h"

namespace shell::updater {
namespace {

using text::split;

// Decides whether a downloaded package may be installed. verify_release runs the whole chain: the
// parsed key, the signature over the package, the signature over the trusted comment, and last the
// version named in that comment, which goes to accept_version with the offered and running ones.
// Parsing works on views into the caller's text, and a failure at any step ends the chain with an
// error.
constexpr std::string_view kFailedSignature = "signature verification failed: ";

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // enough; it is cut to the real length afterwards.
  std::vector<uint8_t> bytes(text.size());
  size_t length = 0;
  // With no end pointer given, libsodium refuses text that has anything left over after the
  // base64.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The file's lines without line ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split(text, '\n')) lines.push_back(trim(line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

tarvel::Error signature_error(std::string_view cause) {
  return tarvel::make_error(std::string(kFailedSignature) + std::string(cause));
}

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 if it was already done and -1 on failure, so only a
  // negative result counts as not ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

tarvel::Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line;
  for (std::string_view candidate : lines_of(text)) {
    // Later lines overwrite earlier ones, so the last line that is neither empty nor a comment is
    // the key. A bare key without a comment line works too.
    if (!candidate.empty() && !candidate.starts_with("untrusted comment:")) line = candidate;
  }
  const auto bytes = from_base64(line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return tarvel::make_error("the update key is not a minisign public key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

tarvel::Result<std::string> verify_signature(const PublicKey& key, std::span<const uint8_t> data,
                                             std::string_view signature) {
  if (!sodium_ready()) return signature_error("libsodium failed to start");
  // untrusted comment, signature, trusted comment, global signature
  const auto lines = lines_of(signature);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Only empty lines at the end were dropped, so an empty line in between makes the count differ
  // from four and the signature is refused.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted)) {
    return signature_error("the signature is not a minisign signature");
  }
  const auto signed_part = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which is why the
  // signature starts at offset 10 below.
  if (!signed_part || signed_part->size() != 74 || !global ||
      global->size() != crypto_sign_BYTES) {
    return signature_error("the signature is not a minisign signature");
  }
  const std::string_view algorithm(reinterpret_cast<const char*>(signed_part->data()), 2);
  if (algorithm != "ED" && algorithm != "Ed") {
    return signature_error("unknown signature algorithm");
  }
  // The id only serves to give a clearer error for a different key; the proof is the signature
  // check that follows.
  if (!std::equal(key.id.begin(), key.id.end(), signed_part->begin() + 2)) {
    return signature_error("the package was signed with another key");
  }
  const uint8_t* sig = signed_part->data() + 10;
  int verified;
  if (algorithm == "ED") {
    // Prehashed: the signature covers the BLAKE2b-512 digest of the file.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return signature_error("the package does not match its signature");
  // The trusted comment is signed together with the signature.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. For "version:1.2.3" that is 64 + 13 = 77 bytes. This ties the comment to this package,
  // so one from another release does not pass.
  std::vector<uint8_t> covered(sig, sig + crypto_sign_BYTES);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return signature_error("the trusted comment does not match its signature");
  }
  return std::string(comment);
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  for (std::string_view field : text::split(trusted_comment, '\t')) {
    // The first matching field wins: "timestamp:1", a tab and "version:1.2.3" give "1.2.3".
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
  }
  return std::nullopt;
}

tarvel::Status verify_release(const tarvel::Result<PublicKey>& key, std::span<const uint8_t> data,
                              std::string_view signature, std::string_view offered,
                              std::string_view running) {
  if (!key) return signature_error(key.error());
  auto comment = verify_signature(key.value(), data, signature);
  // This error already carries the signature prefix, so it is passed on without signature_error,
  // which would add it twice.
  if (!comment) return tarvel::make_error(comment.error());
  const auto version = signed_version(comment.value());
  if (!version) return signature_error("the signature names no version");
  // The version compared is the signed one, so an offer that names a different version can be told
  // apart from what was signed.
  return accept_version(*version, offered, running);
}

}  // namespace shell::updater
