/*
 * Parses a strict three-part version such as "1.2.3" and throws std::invalid_argument otherwise.
 */
#include "shell/context.h"

#include <charconv>
#include <stdexcept>

namespace shell {

Version parse_version(std::string_view text) {
  uint32_t parts[3] = {};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    // from_chars accepts no sign or leading space here and reports overflow, so "+1.2.3" and
    // "4294967296.0.0" throw.
    if (ec != std::errc() || next == p) throw std::invalid_argument("bad version: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("bad version: " + std::string(text));
      ++p;
    }
  }
  // Refuses leftovers, as in "1.2.3-beta".
  if (p != end) throw std::invalid_argument("bad version: " + std::string(text));
  return {parts[0], parts[1], parts[2]};
}

}  // namespace shell
