// The self-updater's rules: versions, the feed's answer, minisign signatures, installation.
#include "updater.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/replace_file.h"
#include "platform/temp_files.h"

// POSIX leaves this declaration to the program. start_successor copies the variables from here for
// the new process.
extern char** environ;

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// Shared by all signature failures, so that callers and users see one recognisable beginning.
constexpr std::string_view kFailedSignature = "signature verification failed: ";

// Empty text is not a number. The plain range test keeps the answer independent of the locale.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives nothing for a value beyond 64 bits instead of wrapping: 18446744073709551615 is read,
// 18446744073709551616 is refused. "0" is a number, "01" is not.
std::optional<uint64_t> number(std::string_view text) {
  // Leading zeros are not allowed in a version's numbers.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives at least one part, and keeps empty ones: "1..2" becomes "1", "" and "2", which lets the
// callers refuse it. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t at = text.find(separator, start);
    // At the last part `at` is npos, so the count is huge; substr cuts it down to what is left.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Refusing empty text here is what makes "1.0.0-" and "1.0.0-a..b" invalid versions.
bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Pre-release identifiers: numeric ones by value and below alphanumeric ones, which compare as text.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number != b_number) return a_number ? -1 : 1;
  // Numbers have no leading zeros: the longer is the larger, and equal lengths compare as text.
  if (a_number && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  // Reduces the result of compare, which may be any integer, to -1, 0 or 1.
  return (order > 0) - (order < 0);
}

// Decoded bytes are never more than the text's characters, so a buffer of the text's size is
// enough and is cut to length afterwards. As no end pointer is passed, libsodium fails on
// characters left over after the base64 part. Empty text decodes to no bytes, which the callers
// refuse by their size checks.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  std::vector<uint8_t> bytes(text.size());
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Removing '\r' lets files with Windows line ends be read like the others.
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

tarvel::Error install_error(std::string_view what, std::string_view cause) {
  return tarvel::make_error("install failed: " + std::string(what) + ": " + std::string(cause));
}

tarvel::Error install_error(std::string_view what, int error) { return install_error(what, std::strerror(error)); }

// These three values are the protocol between two different builds: the old version's
// start_successor sends and expects them, the new version's take_over reads and answers them.
// Changing one breaks the restart from an installed older version into a newer one.
constexpr const char* kHandoverVariable = "TARVEL_UPDATE_HANDOVER";
constexpr int kHandoverFd = 3;
constexpr const char* kReady = "ready";

// A function-local static, empty until a test sets it. No lock guards it, so it must be set before
// other threads reach a step.
std::function<void(std::string_view)>& step_observer() {
  static std::function<void(std::string_view)> observer;
  return observer;
}

void reached(std::string_view step) {
  if (step_observer()) step_observer()(step);
}

// sodium_init gives 0 the first time and 1 when it was already done, so only a negative value is a
// failure. The static runs it once, and a failure is remembered too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// Works from the end to the front: build metadata, then pre-release, then the three numbers.
// "v1.2.3-beta.2+5" first loses "v", then "+5", then gives the identifiers "beta" and "2", and
// leaves "1.2.3" to be split. Any bad piece refuses the whole text.
std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Must come before the search for '-', because build metadata may contain one: in "1.0.0+a-b"
  // there is no pre-release.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      // A numeric identifier must also pass number(), so "1.0.0-01" is refused while "1.0.0-0a" is
      // fine. compare_identifier relies on this when it takes the longer number for the larger.
      if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// The first difference decides, from major down to the pre-release identifiers. Build metadata was
// dropped on parsing, so 1.0.0+1 and 1.0.0+2 are equal.
int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release is newer than any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // At least one list is empty here. Both empty means equal; otherwise the one without
    // identifiers is newer, so 1.2.0 against 1.2.0-rc.1 gives 1.
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (const int order = compare_identifier(a.pre_release[i], b.pre_release[i])) return order;
  }
  // All shared identifiers were equal, so the longer list is newer: 1.0.0-beta is older than
  // 1.0.0-beta.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

std::string_view target_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// Chosen when compiling, so it names the processor this build is for, which can differ from the
// machine's when the program runs under emulation.
std::string_view arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::string feed_address(std::string endpoint, std::string_view target, std::string_view arch,
                         std::string_view current_version) {
  for (auto [placeholder, value] : {std::pair<std::string_view, std::string_view>{
                                        "{{target}}", target},
                                    {"{{arch}}", arch},
                                    {"{{current_version}}", current_version}}) {
    // Each search starts from the front again, so a placeholder that occurs more than once is
    // filled everywhere. An endpoint without placeholders comes back unchanged.
    for (size_t at; (at = endpoint.find(placeholder)) != std::string::npos;) {
      endpoint.replace(at, placeholder.size(), value);
    }
  }
  return endpoint;
}

// Has three outcomes: an error, a success without a release, and a success with one. The
// difference matters to Updater::check, which tries the next endpoint after an error but stops at
// a success.
tarvel::Result<std::optional<Release>> read_feed(long status, std::string_view body,
                                                 std::string_view current_version) {
  if (status == 204) return std::optional<Release>();
  if (status != 200) {
    return tarvel::make_error("the update feed answered HTTP " + std::to_string(status));
  }
  // With exceptions turned off, bad JSON gives a discarded value, which the next test catches.
  const Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    return tarvel::make_error("the update feed's answer is not a JSON object");
  }
  // A field of the wrong type counts as missing, so a number as "version" gives an error and a
  // number as "notes" gives empty notes.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = answer.find(key);
    if (found == answer.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto version_text = text("version");
  if (!version_text) return tarvel::make_error("the update feed's answer has no version");
  const auto offered = parse_semver(*version_text);
  if (!offered) {
    return tarvel::make_error("the update feed's version " + *version_text + " is not a version");
  }
  const auto current = parse_semver(current_version);
  if (!current) {
    return tarvel::make_error("the running version " + std::string(current_version) +
                              " is not a version");
  }
  // An equal or older version ends here, before the address and signature are looked at, so a feed
  // may leave those out when it has nothing newer.
  if (compare(*offered, *current) <= 0) return std::optional<Release>();
  Release release;
  // The feed's own spelling is kept, including a leading "v" or build metadata.
  release.version = *version_text;
  release.notes = text("notes").value_or("");
  release.date = text("pub_date").value_or("");
  // Unlike notes and date, these two are required and must not be empty: without them the package
  // can be neither fetched nor verified.
  for (auto [key, field] : {std::pair{"url", &release.url}, {"signature", &release.signature}}) {
    auto value = text(key);
    if (!value || value->empty()) {
      return tarvel::make_error(std::string("the update feed's answer has no ") + key);
    }
    *field = std::move(*value);
  }
  release.raw = answer;
  return std::optional<Release>(std::move(release));
}

// Comment and empty lines are skipped, and if several lines remain the last one is used. With no
// line left, the empty text decodes to no bytes and fails the size check.
tarvel::Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line;
  for (std::string_view candidate : lines_of(text)) {
    if (!candidate.empty() && !candidate.starts_with("untrusted comment:")) line = candidate;
  }
  const auto bytes = from_base64(line);
  // The 42 bytes are 2 for the algorithm "Ed", 8 for the key id and 32 for the Ed25519 key; the
  // copies below start at 2 and 10 accordingly.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return tarvel::make_error("the update key is not a minisign public key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// Checks the form first, then the key id, then the signature over the data, and last the one over
// the trusted comment. Both signatures must hold, and success is reported only at the end.
tarvel::Status verify_signature(const PublicKey& key, std::span<const uint8_t> data,
                                std::string_view signature) {
  if (!sodium_ready()) return signature_error("libsodium failed to start");
  // untrusted comment, signature, trusted comment, global signature
  const auto lines = lines_of(signature);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted)) {
    return signature_error("the signature is not a minisign signature");
  }
  const auto signed_part = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // The signature line holds 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // signature. The fixed offsets below rely on this check.
  if (!signed_part || signed_part->size() != 74 || !global ||
      global->size() != crypto_sign_BYTES) {
    return signature_error("the signature is not a minisign signature");
  }
  const std::string_view algorithm(reinterpret_cast<const char*>(signed_part->data()), 2);
  if (algorithm != "ED" && algorithm != "Ed") {
    return signature_error("unknown signature algorithm");
  }
  // The id is only a label and proves nothing. Comparing it early gives a clearer message than a
  // failed signature would.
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
  // The global signature covers the 64 raw signature bytes followed by the comment's text without
  // its "trusted comment: " prefix. Another order, or the prefix left in, would make valid files
  // fail.
  std::vector<uint8_t> covered(sig, sig + crypto_sign_BYTES);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return signature_error("the trusted comment does not match its signature");
  }
  return {};
}

// For "/opt/app/prog" this is "/opt/app/.prog.previous". It must be in the program's own folder,
// because a hard link and an atomic rename work only within one file system.
fs::path previous_of(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".previous");
}

// Must not run while an installation into the same folder is under way, as that one's temporary
// file would go too. Failures are ignored: what stays is tried again at the next start.
void remove_leftovers(const fs::path& program) {
  // With an empty path the name of the previous program would become a relative one, and a file in
  // the working directory would be removed.
  if (program.empty()) return;
  std::error_code error;
  // With the error code given, a folder that cannot be opened yields no entries instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(program.parent_path(), error)) {
    if (tarvel::platform::is_temp_name(entry.path().filename().native())) ::unlink(entry.path().c_str());
  }
  ::unlink(previous_of(program).c_str());
}

// The checks come before anything is written, and the program's name changes only at the commit.
// Up to that point an error or a killed process leaves the installed program in place.
tarvel::Status install_package(std::span<const uint8_t> package, std::string_view signature,
                               const tarvel::Result<PublicKey>& key, const fs::path& program) {
  if (!key) return signature_error(key.error());
  if (auto verified = verify_signature(key.value(), package, signature); !verified) {
    return verified;
  }
  static constexpr uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
  // The size is tested first so that the comparison does not read past a package shorter than four
  // bytes.
  if (package.size() < sizeof kElf || !std::equal(kElf, kElf + sizeof kElf, package.begin())) {
    return tarvel::make_error("install failed: the package is not a program for this system");
  }
  struct stat installed {};
  if (::stat(program.c_str(), &installed) != 0) return install_error(program.string(), errno);

  // A temporary file in the program's own folder, so the rename is atomic.
  auto made = tarvel::platform::ReplacementFile::create(program, 0700);
  if (!made) return install_error("create " + program.parent_path().string(), made.error());
  tarvel::platform::ReplacementFile& file = made.value();
  reached("temporary file created");
  if (auto written = file.append({reinterpret_cast<const char*>(package.data()), package.size()}); !written) {
    return install_error("write " + program.parent_path().string(), written.error());
  }
  // The temporary file was created with mode 0700. It gets the installed program's permission
  // bits, such as 0755, before the commit, so the program never appears under its name with the
  // wrong mode.
  if (::fchmod(file.fd(), installed.st_mode & 07777) != 0) return install_error("chmod " + program.string(), errno);
  reached("package written");
  // The program this process runs stays under a second name until its successor has started. An
  // earlier installation of this run that was not restarted yet kept it already.
  const fs::path previous = previous_of(program);
  // A hard link gives the same file a second name, so the program's own name is there the whole
  // time. When the second name exists it is left alone: after two installations without a restart,
  // it must still be the program this process runs, not the first update.
  if (::access(previous.c_str(), F_OK) != 0 && ::link(program.c_str(), previous.c_str()) != 0) {
    return install_error("keep " + program.string(), errno);
  }
  reached("previous program kept");
  if (auto committed = file.commit(); !committed) return install_error("replace " + program.string(), committed.error());
  reached("package installed");
  return {};
}

// The source gives up the socket, so only one destructor closes it. Closing it twice could hit a
// descriptor opened in between, and closing it early would let the new process go on too soon.
Successor::Successor(Successor&& other) noexcept : pid_(other.pid_), socket_(other.socket_) {
  other.socket_ = -1;
}

// Closing gives the waiting take_over in the new process its end of file. The end of this process
// has the same effect.
Successor::~Successor() {
  if (socket_ >= 0) ::close(socket_);
}

// From here on each failure goes through fail(), after the started process, if there is one, has
// been killed and reaped. So the rejected version no longer runs when the old one is put back.
tarvel::Result<Successor> start_successor(const fs::path& program,
                                          std::chrono::milliseconds bound) {
  const fs::path previous = previous_of(program);
  // Read once at the start. It is false for a plain restart without an installation; then there is
  // nothing to put back or to remove.
  const bool kept = ::access(previous.c_str(), F_OK) == 0;
  // The restart fails; the program this process runs is installed again when it was replaced.
  const auto fail = [&](std::string cause) -> tarvel::Error {
    cause = "restart failed: " + cause;
    if (!kept) return tarvel::make_error(cause);
    // The rename replaces the new program in one step and uses up the second name, so no separate
    // removal is needed.
    if (::rename(previous.c_str(), program.c_str()) != 0) {
      return tarvel::make_error(cause + "; putting the previous version back failed: " +
                                std::strerror(errno));
    }
    (void)tarvel::platform::flush_folder(program);
    return tarvel::make_error(cause + "; the previous version was put back");
  };

  int sockets[2];
  // Close-on-exec keeps the two ends out of other programs this process may start. A copy held
  // there would hide the end of file that both sides wait for.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return fail(std::string("no hand-over socket: ") + std::strerror(errno));
  }
  const int ours = sockets[0];
  int theirs = sockets[1];
  if (theirs == kHandoverFd) {
    // Duplicating a descriptor onto itself would keep its close-on-exec flag.
    theirs = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, kHandoverFd + 1);
    ::close(sockets[1]);
    if (theirs < 0) {
      ::close(ours);
      return fail(std::string("no hand-over socket: ") + std::strerror(errno));
    }
  }
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    // An inherited hand-over variable is left out, so the new process finds just the one added
    // below.
    if (!std::string_view(*variable).starts_with(kHandoverVariable + std::string("="))) {
      environment.emplace_back(*variable);
    }
  }
  environment.push_back(std::string(kHandoverVariable) + "=" + std::to_string(kHandoverFd));
  std::vector<char*> envp;
  // The pointers are taken only after the last push_back. A growing vector moves its strings, and
  // pointers to short ones would then be stale.
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the order they are added. The duplicate must be made first, because
  // the closing of all descriptors from 4 up, added next, also closes `theirs`. The copy at 3 has
  // no close-on-exec flag and so survives into the new program.
  posix_spawn_file_actions_adddup2(&actions, theirs, kHandoverFd);
  // Nothing else of this process goes over: the web engine's sockets and files (its debugging
  // port among them) stay this process's and end with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, kHandoverFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals pass through exec. The new process therefore starts with an empty
  // mask and default handling, whatever this thread or its libraries have set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  // The clean-up runs whether or not the spawn worked. This process's copy of `theirs` is closed
  // as well: while it is open, the end of the new process would give no end of file on `ours`.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(theirs);
  // posix_spawn returns the error number itself and does not report through errno.
  if (spawned != 0) {
    ::close(ours);
    return fail(std::string("the new version could not start: ") + std::strerror(spawned));
  }
  reached("successor started");

  // Its "ready", its end (end of file) or the bound, whichever comes first.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A stream may deliver "ready\n" in pieces, so the pieces are collected until the newline
  // arrives.
  while (said.find('\n') == std::string::npos) {
    // Worked out anew in each round, so interrupted calls and partial reads do not stretch the
    // bound.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{ours, POLLIN, 0};
    // Once the time is used up, poll is not called, since a negative timeout would make it wait
    // without end. The 0 used instead counts as a timeout.
    const int polled = left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(ours);
      return fail("the new version did not start within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                  " s");
    }
    char buffer[64];
    const ssize_t n = ::read(ours, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error. What was collected so far is judged below.
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  // Only the exact line counts. Extra bytes, or an end of file before the newline, are a failed
  // start.
  if (said != std::string(kReady) + "\n") {
    ::kill(pid, SIGKILL);
    // The process has not been waited for yet, so its number cannot belong to another one when it
    // is killed. If it had already ended, waitpid still gives its own exit code or signal; if it
    // was alive, the message names the kill signal.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ours);
    std::string how = "it did not say it runs";
    if (WIFEXITED(status)) how = "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) how = std::string("signal ") + ::strsignal(WTERMSIG(status));
    return fail("the new version ended before it started (" + how + ")");
  }
  reached("successor ready");
  // Only now is the way back given up, because the new version has shown that it runs.
  if (kept) {
    ::unlink(previous.c_str());
    (void)tarvel::platform::flush_folder(program);
  }
  // The open socket goes along: while the Successor holds it, the new process waits in take_over,
  // until its own bound.
  return Successor(pid, ours);
}

// In a normal start without the variable this only removes leftovers. After a hand-over the
// removal comes last, when the old process has ended or the bound has passed.
void take_over(const fs::path& program, std::chrono::milliseconds bound) {
  const char* handover = std::getenv(kHandoverVariable);
  if (handover && std::string_view(handover) == std::to_string(kHandoverFd)) {
    ::unsetenv(kHandoverVariable);
    struct stat info {};
    // The variable alone is not enough: descriptor 3 may be closed or belong to something else.
    // Only a socket there is written to and closed.
    if (::fstat(kHandoverFd, &info) == 0 && S_ISSOCK(info.st_mode)) {
      // Sent with MSG_NOSIGNAL, so an old process that is already gone does not end this one by
      // SIGPIPE.
      const std::string ready = std::string(kReady) + "\n";
      ::send(kHandoverFd, ready.data(), ready.size(), MSG_NOSIGNAL);
      // The old process never writes again: the next thing is its end.
      pollfd waiting{kHandoverFd, POLLIN, 0};
      const auto deadline = std::chrono::steady_clock::now() + bound;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int polled = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        // When the bound passes, or poll fails, the start goes on without the old process's end
        // having been seen.
        if (polled <= 0) break;
        char buffer[16];
        const ssize_t n = ::read(kHandoverFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file, or a read error, ends the wait. Bytes that do arrive are dropped.
        if (n <= 0) break;
      }
      ::close(kHandoverFd);
    }
  }
  remove_leftovers(program);
}

namespace testing {
// Replaces the observer set before; an empty function turns the reports off again.
void on_step(std::function<void(std::string_view step)> observer) {
  step_observer() = std::move(observer);
}
}  // namespace testing

// The HTTP function is passed in, so the updater's logic can run without a network.
Updater::Updater(Settings settings, HttpGet get)
    : settings_(std::move(settings)), get_(std::move(get)) {}

// Asks the endpoints in order and lets the first usable answer decide. If none is usable, the
// error of the last one tried is returned.
tarvel::Result<Json> Updater::check() {
  std::string last_error = "the updater has no endpoint";
  for (const std::string& endpoint : settings_.endpoints) {
    const std::string address =
        feed_address(endpoint, target_name(), arch_name(), settings_.current_version);
    auto answer = get_(address);
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    auto release = read_feed(answer.value().status, answer.value().body, settings_.current_version);
    if (!release) {
      last_error = release.error();
      continue;
    }
    // "Nothing newer" is a full answer, so the endpoints after this one are not asked.
    if (!release.value()) return Json(nullptr);
    const Release& offered = *release.value();
    // The lock is taken only now, so a slow feed does not block calls for other handles.
    std::lock_guard lock(mutex_);
    const int64_t rid = next_rid_++;
    // Each offer gets a handle of its own, still without a package, so install refuses it until
    // download has succeeded.
    resources_[rid] = Resource{offered, std::nullopt};
    return Json{{"available", true},
                {"version", offered.version},
                {"currentVersion", settings_.current_version},
                {"date", offered.date.empty() ? Json(nullptr) : Json(offered.date)},
                {"body", offered.notes},
                {"rawJson", offered.raw},
                {"rid", rid}};
  }
  return tarvel::make_error(last_error);
}

// Answers a copy, made under the lock. The callers can then download or install without holding
// the lock, while other threads change the map.
tarvel::Result<Updater::Resource> Updater::resource(int64_t rid) {
  std::lock_guard lock(mutex_);
  const auto found = resources_.find(rid);
  if (found == resources_.end()) {
    return tarvel::make_error("the update resource " + std::to_string(rid) + " does not exist");
  }
  return found->second;
}

tarvel::Status Updater::download(int64_t rid) {
  auto held = resource(rid);
  if (!held) return tarvel::make_error(held.error());
  const Release& release = held.value().release;
  auto answer = get_(release.url);
  if (!answer) return tarvel::make_error("download failed: " + answer.error());
  // Any 2xx status is accepted here, whereas read_feed insists on 200 or 204.
  if (answer.value().status < 200 || answer.value().status > 299) {
    return tarvel::make_error("download failed: HTTP " + std::to_string(answer.value().status));
  }
  const std::string& body = answer.value().body;
  std::vector<uint8_t> package(body.begin(), body.end());
  if (!settings_.key) return signature_error(settings_.key.error());
  // Verified before it is stored, so the handle never holds a package that failed. After a failed
  // repeat download, the package stored earlier stays.
  if (auto verified = verify_signature(settings_.key.value(), package, release.signature);
      !verified) {
    return verified;
  }
  std::lock_guard lock(mutex_);
  // No method removes handles, so this finds the entry that resource() found above and does not
  // create an empty one.
  resources_[rid].package = std::move(package);
  return {};
}

tarvel::Status Updater::install(int64_t rid) {
  auto held = resource(rid);
  if (!held) return tarvel::make_error(held.error());
  if (!held.value().package) {
    return tarvel::make_error("install failed: the update has not been downloaded");
  }
  // install_package verifies the signature once more, on the very bytes it is about to write, so
  // it does not depend on the check made in download.
  return install_package(*held.value().package, held.value().release.signature, settings_.key,
                         settings_.program);
}

tarvel::Status Updater::download_and_install(int64_t rid) {
  if (auto downloaded = download(rid); !downloaded) return downloaded;
  return install(rid);
}

}  // namespace shell::updater
