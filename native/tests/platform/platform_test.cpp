/*
 * Checks the platform helpers for command lines, path text, known folders and system error
 * messages. The text helpers are run over tables of input and expected output. The folder helpers
 * read the environment, so their tests set the variables through ScopedEnv, which puts the old
 * values back at the end of its scope.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using tarvel::testing::ScopedEnv;
using tarvel::testing::TempFolder;
using tarvel::testing::write_file;

TEST(ExplorerCommandLine, SelectsThePathWithBackslashesQuotedOnlyForBlanks) {
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {"C:/Users/User/Music/Pack/kick.wav",
       R"("explorer" /select,C:\Users\User\Music\Pack\kick.wav)"},
      {R"(C:\Users\User\Music\My Pack\kick.wav)",
       R"("explorer" "/select,C:\Users\User\Music\My Pack\kick.wav")"},
      {"C:/Music\\Pack/kick.wav", R"("explorer" /select,C:\Music\Pack\kick.wav)"},
      {"", R"("explorer" /select,)"},
      {"C:\\My Pack\\", R"("explorer" "/select,C:\My Pack\\")"},
      {"C:\\Tab\there", "\"explorer\" \"/select,C:\\Tab\there\""},
      {R"(C:\a\"b)", R"("explorer" /select,C:\a\\\"b)"},
      {R"(C:\a b\"c)", R"("explorer" "/select,C:\a b\\\"c")"},
      {R"(C:\trailing\)", R"("explorer" /select,C:\trailing\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvel::platform::explorer_command_line(c.path), c.line) << c.path;
  }
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // E2 82 is a valid beginning, so the two bytes become one mark; A0 may not follow ED, so there
  // each of the three bytes gets its own. The literals are split before "b" because b is a hex
  // digit and would be read as part of the escape.
  const Case cases[] = {
      {"/tmp/Кик 🥁.wav", "/tmp/Кик 🥁.wav"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},              // a cut-off sequence is one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // an overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvel::platform::path_to_utf8(fs::path(c.bytes)), c.text);
  }
}

TEST(KnownFolders, DownloadsComeFromUserDirsInTheConfigHome) {
  TempFolder home;
  struct Case {
    std::string user_dirs;  // empty: no file
    std::optional<fs::path> downloads;
  };
  // The rows fix the rules: $HOME is expanded, blanks around the name and the equals sign are
  // allowed, the last entry wins, and a relative path or a commented line gives no folder.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", home / "Загрузки"},
      {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_DOWNLOAD_DIR = \"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new config folder for each row, so that the row without a file does not find the one of an
    // earlier row.
    TempFolder config;
    ScopedEnv env;
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", config.path().string());
    if (!c.user_dirs.empty()) write_file(config / "user-dirs.dirs", c.user_dirs);
    EXPECT_EQ(tarvel::platform::downloads_dir(), c.downloads) << c.user_dirs;
  }
}

TEST(KnownFolders, HomeConfigAndTempFollowTheEnvironment) {
  // Each set saves the value it replaces and they are undone in reverse, so a variable set twice
  // here still ends with the value it had before the test.
  ScopedEnv env;
  env.set("HOME", "/home/sam").set("XDG_CONFIG_HOME", std::nullopt).set("TMPDIR", std::nullopt);
  EXPECT_EQ(tarvel::platform::home_dir(), fs::path("/home/sam"));
  EXPECT_EQ(tarvel::platform::roaming_app_data_dir(), fs::path("/home/sam/.config"));
  EXPECT_EQ(tarvel::platform::temp_dir(), fs::path("/tmp"));

  // A relative value is treated as if unset, which leads back to .config under HOME.
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(tarvel::platform::roaming_app_data_dir(), fs::path("/home/sam/.config"));
  env.set("XDG_CONFIG_HOME", "/etc/sam").set("TMPDIR", "/var/tmp/sam");
  EXPECT_EQ(tarvel::platform::roaming_app_data_dir(), fs::path("/etc/sam"));
  EXPECT_EQ(tarvel::platform::temp_dir(), fs::path("/var/tmp/sam"));

  env.set("HOME", std::nullopt);  // falls back to the password database
  // The folder depends on the account that runs the test, so just its presence is checked.
  EXPECT_TRUE(tarvel::platform::home_dir().has_value());
}

TEST(OsErrorCause, SystemMessageThenCode) {
  EXPECT_EQ(tarvel::platform::os_error_cause(ENOENT), "No such file or directory (os error 2)");
  // The cause can be asked for by a bare errno number or by a std::error_code; both give the same
  // form.
  EXPECT_EQ(tarvel::platform::os_error_cause(std::make_error_code(std::errc::file_too_large)),
            "File too large (os error 27)");
}

}  // namespace
