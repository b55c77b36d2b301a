#include <array>

#include "download_manager/download_manager.h"

namespace tarvel::download_manager {
namespace {

// The UTF-8 encodings of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",                              // U+0085
    "\xC2\xA0",                              // U+00A0
    "\xE1\x9A\x80",                          // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",                          // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",          // U+2028, U+2029
    "\xE2\x80\xAF",                          // U+202F
    "\xE2\x81\x9F",                          // U+205F
    "\xE3\x80\x80",                          // U+3000
};

std::size_t white_space_prefix(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

// The nine replaced characters are ASCII, and in UTF-8 an ASCII byte is always a whole code point
// (lead and continuation bytes of longer sequences are >= 0x80), so testing bytes tests code
// points and never touches a multi-byte character. Likewise every white-space encoding starts
// with a lead byte, so a match at either end of the text is a whole character.
std::string sanitize_file_name_chars(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string sanitize_file_name(std::string_view name) {
  std::string replaced = sanitize_file_name_chars(name);
  std::string_view text = replaced;
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return std::string(text);
}

}  // namespace tarvel::download_manager
