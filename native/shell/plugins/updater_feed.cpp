// The update feed: its address and what its answer offers.
#include "updater.h"

namespace shell::updater {

// Builds the address the updater asks and turns the feed's answer into a release or into nothing.
// The platform and architecture names are fixed at compile time and, with the running version,
// fill the placeholders of an endpoint in feed_address. read_feed then takes the HTTP status and
// body and has three outcomes: an error, an empty optional when nothing newer is offered, or a
// filled Release. No state is kept between calls.
std::string_view target_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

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
    // Searches from the start again after each replacement, so a placeholder that occurs twice is
    // filled twice. With linux and x86_64, "/{{target}}/{{arch}}" becomes "/linux/x86_64".
    for (size_t at; (at = endpoint.find(placeholder)) != std::string::npos;) {
      endpoint.replace(at, placeholder.size(), value);
    }
  }
  return endpoint;
}

tarvel::Result<std::optional<Release>> read_feed(long status, std::string_view body,
                                                 std::string_view current_version) {
  if (status == 204) return std::optional<Release>();
  if (status != 200) {
    return tarvel::make_error("the update feed answered HTTP " + std::to_string(status));
  }
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // check turns into an error.
  const Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    return tarvel::make_error("the update feed's answer is not a JSON object");
  }
  // A key that is absent and one that holds something other than a string look the same to the
  // callers below.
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
  // An equal or older version is a normal "no update". This comes before the url and signature
  // checks, so a feed that only repeats the running version needs neither.
  if (compare(*offered, *current) <= 0) return std::optional<Release>();
  Release release;
  release.version = *version_text;
  release.notes = text("notes").value_or("");
  release.date = text("pub_date").value_or("");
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

}  // namespace shell::updater
