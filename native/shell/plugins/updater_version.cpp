// Versions: reading a semantic version, ordering two of them, and which one may be installed.
#include <charconv>

#include "updater.h"
#include "updater_text.h"

namespace shell::updater {
namespace {

using text::all_digits;
using text::split;

// Nothing comes back for an empty text, a sign, a space or a number past 64 bits: "0" and "10" are
// read, "01" and "+1" are not.
std::optional<uint64_t> number(std::string_view text) {
  // Leading zeros are not allowed in a version's numbers.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one more than the type holds and ends
  // here.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An empty text fails too, which is how "1.0.0-" and "1.0.0-a..b" are refused: split hands over an
// empty part for each.
bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Pre-release identifiers: numeric ones by value and below alphanumeric ones, which compare as text.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  // One is a number and the other is not, so "7" comes before "alpha" whatever their text.
  if (a_number != b_number) return a_number ? -1 : 1;
  // Numbers have no leading zeros: the longer is the larger, and equal lengths compare as text.
  if (a_number && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return (order > 0) - (order < 0);
}

}  // namespace

// Cuts the text from its end: build part, pre-release, then the three numbers. One bad part
// refuses the whole version.
std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // The build part goes first because it may hold a dash: "1.2.3+a-b" has no pre-release. It is
  // checked but not kept, so versions that differ only there compare as equal.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  // Only the first dash separates; "1.0.0-rc-1.2" gives the identifiers "rc-1" and "2".
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      // An all-digit identifier must also pass number(), which refuses "rc.01". compare_identifier
      // relies on this when it takes the longer number for the larger.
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

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release is newer than any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  }
  // The first identifier that differs decides. If the shared ones are all equal, the longer list
  // is newer: rc, then rc.1, then rc.1.1.
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (const int order = compare_identifier(a.pre_release[i], b.pre_release[i])) return order;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

// The signed version must equal the offered one and be strictly newer than the running one, so
// neither a reinstall nor a downgrade passes. A version that cannot be read, the running one
// included, is an error.
tarvel::Status accept_version(std::string_view signed_version, std::string_view offered,
                              std::string_view running) {
  const auto signed_as = parse_semver(signed_version), offered_as = parse_semver(offered);
  if (!signed_as || !offered_as || compare(*signed_as, *offered_as) != 0) {
    return tarvel::make_error("signature verification failed: the package is signed for version " +
                              std::string(signed_version) + ", not " + std::string(offered));
  }
  const auto running_as = parse_semver(running);
  if (!running_as || compare(*signed_as, *running_as) <= 0) {
    return tarvel::make_error("install failed: version " + std::string(signed_version) +
                              " is not newer than the running version " + std::string(running));
  }
  return {};
}

}  // namespace shell::updater
