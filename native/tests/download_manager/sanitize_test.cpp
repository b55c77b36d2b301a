/*
 * Pins down how names become file names: sanitize_file_name replaces forbidden characters and
 * trims the ends, while sanitize_file_name_chars replaces without trimming.
 */
#include <gtest/gtest.h>

#include "download_manager/download_manager.h"

namespace {

using tarvel::download_manager::sanitize_file_name;
using tarvel::download_manager::sanitize_file_name_chars;

TEST(SanitizeFileName, ReplacesTheNineCharactersThenTrimsWhiteSpace) {
  struct Case {
    std::string name;
    std::string sanitized;
  };
  // White space is trimmed at the ends alone, so "a\rb" stays whole. The literals with \x7F are
  // split because the b after it would be read as another hex digit.
  const Case cases[] = {
      {"a/b:c", "a_b_c"},
      {"what?", "what_"},
      {"\"*/:<>?\\|", "_________"},
      {" \t\nKick 01.wav\r\v\f", "Kick 01.wav"},
      {"kick.wav\u00A0", "kick.wav"},
      {"\u3000kick.wav\u2029\u0085", "kick.wav"},
      {"\u1680\u2000\u200A\u2028\u202F\u205F x", "x"},
      {"kick.wav\u200B", "kick.wav\u200B"},  // a zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {" ?x", "_x"},
      {"Кик бочка 🥁.wav", "Кик бочка 🥁.wav"},
      {"..", ".."},
      {".", "."},
      {"a\rb", "a\rb"},
      {"a\x7F" "b\x01", "a\x7F" "b\x01"},
      {"CON", "CON"},
      {"name.", "name."},
      {"Ünïcödé", "Ünïcödé"},  // no normalisation, no case change
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.name), c.sanitized) << c.name;
  }
}

TEST(SanitizeFileName, ReplacementKeepsOneCharacterPerCharacter) {
  // The spaces at both ends stay, unlike in sanitize_file_name.
  EXPECT_EQ(sanitize_file_name_chars(" a|b \u00A0"), " a_b \u00A0");
  EXPECT_EQ(sanitize_file_name_chars("🥁/🥁"), "🥁_🥁");
}

}  // namespace
