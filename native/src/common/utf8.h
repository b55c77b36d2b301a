// UTF-8 well-formedness, the one rule every reader of outside text uses.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvel::utf8 {

// The sequence that starts at `at`: how long its lead byte says it is (0 for a byte that can't
// lead) and how many of its bytes are well-formed (no overlong form, no surrogate, at most
// U+10FFFF). The sequence is valid when `length` is non-zero and `good == length`; otherwise
// `good` bytes (at least one) make the maximal ill-formed part.
struct Sequence {
  std::size_t length = 0;
  std::size_t good = 0;
  bool valid() const { return length != 0 && good == length; }
};

inline Sequence sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  Sequence seq;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) seq.length = 1;
  else if (lead >= 0xC2 && lead <= 0xDF) seq.length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    seq.length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    seq.length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  seq.good = seq.length ? 1 : 0;
  while (seq.good && seq.good < seq.length && at + seq.good < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + seq.good]);
    if (next < (seq.good == 1 ? low : 0x80) || next > (seq.good == 1 ? high : 0xBF)) break;
    ++seq.good;
  }
  return seq;
}

}  // namespace tarvel::utf8
