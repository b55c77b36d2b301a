// The self-updater: asks the update feed for a newer version, downloads its package, verifies
// the package's signature with the configured public key and installs it. Nothing here needs Qt,
// so it is tested without a display.
//
// Feed: GET <endpoint with {{target}}, {{arch}} and {{current_version}} filled in> answers 204 when
// there is no newer version, else 200 with {"version", "notes", "pub_date", "url", "signature"};
// `signature` is the text of a minisign signature file of the package.
// Package on Linux: the program's executable itself. Installing writes it to a temporary file
// beside the running program and renames it over the program, after the signature was verified;
// the replaced program stays beside it under a second name until the new version has started.
// The running process keeps its old image until the restart.
//
// Restart: the old process starts the new program with one end of a socket pair (its number in
// the environment variable TARVEL_UPDATE_HANDOVER) and waits, bounded, for the new one's "ready".
// The new process says so first thing, then waits, bounded, until the old process has ended (the
// socket's end of file), so that the two never hold the web profile at once. When the new program
// does not start or say so, the old one is put back and the restart fails with the cause.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/stall_rule.h"
#include "shell/types.h"

namespace shell::updater {

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release identifiers ("-beta.2");
// build metadata ("+...") is read and ignored. A leading "v" is allowed.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
};

std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` is older than, as new as or newer than `b`.
int compare(const SemVer& a, const SemVer& b);

// Whether a package signed for `signed_version` may be installed as the `offered` one over the
// `running` one: only as the version it is signed for, and only when that is newer than the
// running one, so that no package ever signed is installed as another release or as a rollback.
tarvel::Status accept_version(std::string_view signed_version, std::string_view offered,
                              std::string_view running);

// The operating system and processor architecture names the feed address takes.
std::string_view target_name();
std::string_view arch_name();

// The endpoint with its three placeholders filled in.
std::string feed_address(std::string endpoint, std::string_view target, std::string_view arch,
                         std::string_view current_version);

// What the feed offers.
struct Release {
  std::string version;
  std::string date;  // empty when the feed gives none
  std::string notes;
  std::string url;
  std::string signature;
  Json raw;  // the feed's whole answer
};

// Reads the feed's answer: no release when it answers 204 or a version not newer than ours.
tarvel::Result<std::optional<Release>> read_feed(long status, std::string_view body,
                                                 std::string_view current_version);

// A minisign public key: its key id and Ed25519 key.
struct PublicKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> key{};
};

// Takes the key line ("RW...") or the whole text of a minisign public key file.
tarvel::Result<PublicKey> parse_public_key(std::string_view text);

// Verifies a minisign signature file's text (prehashed "ED" or plain "Ed" signatures, and the
// signed trusted comment) over `data` and answers the trusted comment. Fails with
// "signature verification failed: <cause>".
tarvel::Result<std::string> verify_signature(const PublicKey& key, std::span<const uint8_t> data,
                                             std::string_view signature);

// The version a trusted comment names: its tab-separated field "version:<version>".
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Verifies the package with `key`, and that its signed version may be installed as `offered`
// over `running` (accept_version).
tarvel::Status verify_release(const tarvel::Result<PublicKey>& key, std::span<const uint8_t> data,
                              std::string_view signature, std::string_view offered,
                              std::string_view running);

// Verifies the release (verify_release) and only then replaces `program` with it atomically,
// keeping the program's file mode and the replaced program beside it (previous_of). A failure
// leaves `program` as it was.
tarvel::Status install_package(std::span<const uint8_t> package, std::string_view signature,
                               const tarvel::Result<PublicKey>& key, std::string_view offered,
                               std::string_view running, const std::filesystem::path& program);

// Where an installation keeps the program it replaced, until the new version has started.
std::filesystem::path previous_of(const std::filesystem::path& program);

// Removes what an installation killed at any moment left beside `program`: its temporary file and
// the kept previous program.
void remove_leftovers(const std::filesystem::path& program);

// A started new version that has said it runs. It goes on once this process has ended or has
// let it go (destruction).
class Successor {
 public:
  Successor(int pid, int socket) : pid_(pid), socket_(socket) {}
  Successor(Successor&& other) noexcept;
  Successor& operator=(Successor&&) = delete;
  ~Successor();
  int pid() const { return pid_; }

 private:
  int pid_;
  int socket_;
};

// Starts `program` as this process's successor and waits up to `bound` for it to say it runs;
// then the kept previous program is removed. Otherwise the previous program (when an
// installation kept one) is put back and the error names the cause.
tarvel::Result<Successor> start_successor(const std::filesystem::path& program,
                                          std::chrono::milliseconds bound);

// First thing in a process: when an old version started it, says "ready" and waits up to `bound`
// for the old one to end; then removes what earlier installations left beside `program`.
void take_over(const std::filesystem::path& program, std::chrono::milliseconds bound);

namespace testing {
// Called at each step of an installation and a restart, for tests that end the process there.
void on_step(std::function<void(std::string_view step)> observer);
}  // namespace testing

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// The most of the feed's answer that is read: a larger answer is refused.
inline constexpr size_t kFeedMaxBytes = 1024 * 1024;
// The most of a package that is read: many times the program's size.
inline constexpr size_t kPackageMaxBytes = 512 * 1024 * 1024;

// A plain GET (redirects followed, http and https only, the system's proxy settings) that reads
// at most `max_bytes` of the body, ended with an error by the stall rule of every transfer
// (common/stall_rule.h) with `limits`.
using HttpGet =
    std::function<tarvel::Result<HttpAnswer>(const std::string& url, size_t max_bytes)>;
HttpGet curl_get(std::string user_agent, tarvel::stall_rule::Limits limits = {});

struct Settings {
  std::vector<std::string> endpoints;
  tarvel::Result<PublicKey> key = tarvel::make_error("no update key is configured");
  std::string current_version;
  std::filesystem::path program;  // the installed executable
};

// The updater's operations on handles of offered releases, by resource id. Thread-safe.
class Updater {
 public:
  Updater(Settings settings, HttpGet get);

  // The update handle ({available, version, currentVersion, date, body, rawJson, rid}) or null.
  tarvel::Result<Json> check();
  // Downloads and verifies the package of the handle `rid`, keeping it for install.
  tarvel::Status download(int64_t rid);
  // Installs the package that download kept.
  tarvel::Status install(int64_t rid);
  tarvel::Status download_and_install(int64_t rid);

 private:
  struct Resource {
    Release release;
    std::optional<std::vector<uint8_t>> package;
  };
  tarvel::Result<Resource> resource(int64_t rid);

  Settings settings_;
  HttpGet get_;
  std::mutex mutex_;
  std::map<int64_t, Resource> resources_;
  int64_t next_rid_ = 1;
};

}  // namespace shell::updater
