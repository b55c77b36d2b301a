/*
 * Checks the window-state record from three sides: parsing a text, saving to disk and reading back
 * from a path. Parsing runs over a table whose rows pair a text with the state it must give, or
 * with nothing when it must be refused, so a new case is just a new row. The disk tests create a
 * ConfigHome before they save or read, because it points XDG_CONFIG_HOME at a temporary folder for
 * as long as the object lives.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "lib/window_state.h"
#include "platform/recording_file_calls.h"
#include "window_test_support.h"

namespace tarvel::app {
namespace {

struct ReaderCase {
  const char* name;
  std::string text;
  std::optional<WindowState> expected;  // nothing: refused
};

// The state that kBody spells out; the two must change together. The values go by position: x, y,
// width, height, maximized.
const WindowState kSample{10, -20, 1280, 800, false};

// GoogleTest prints a parameter through this operator, so a failing row shows its name. The suite
// is instantiated without a name generator, which leaves the tests themselves numbered and lets
// the names contain spaces.
std::ostream& operator<<(std::ostream& out, const ReaderCase& c) { return out << c.name; }

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, AcceptsExactlyTheRecordTexts) {
  const ReaderCase& c = GetParam();
  Result<WindowState> got = deserialize_window_state(c.text);
  if (c.expected) {
    // Stops here on a refusal, since there is no value to compare in the next line.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), *c.expected);
  } else {
    EXPECT_FALSE(got.ok());
  }
}

// The members without braces, so that rows can put text before, after or between them. The first
// member, "x":10 with its comma, is 7 characters long; substr(7) therefore starts at "y" and lets
// a row supply its own x.
const std::string kBody = R"("x":10,"y":-20,"width":1280,"height":800,"maximized":false)";

INSTANTIATE_TEST_SUITE_P(
    Texts, Reader,
    ::testing::Values(
        ReaderCase{"compact", "{" + kBody + "}", kSample},
        ReaderCase{"white space around and inside", " \t\r\n{ \"x\" : 10 ,\n\"y\":-20,\"width\":1280,\"height\":800,\"maximized\":false }\r\n", kSample},
        ReaderCase{"trailing line feed", "{" + kBody + "}\n", kSample},
        ReaderCase{"other order", R"({"maximized":true,"height":2,"width":1,"y":0,"x":-2147483648})", WindowState{INT32_MIN, 0, 1, 2, true}},
        ReaderCase{"extremes", R"({"x":2147483647,"y":-2147483648,"width":4294967295,"height":0,"maximized":true})", WindowState{INT32_MAX, INT32_MIN, UINT32_MAX, 0, true}},
        ReaderCase{"extra members skipped", R"({"a":{"b":[1,{"c":null}],"d":"}"},"x":10,"e":[],"f":{},"g":-1.5e+3,"h":"\u00e9\ud83d\ude00",)" + kBody.substr(7) + "}", kSample},
        ReaderCase{"escaped name", R"({"\u0078":10,)" + kBody.substr(7) + "}", kSample},
        ReaderCase{"array form", "[10,-20,1280,800,false]", kSample},
        ReaderCase{"array with four", "[10,-20,1280,800]", std::nullopt},
        ReaderCase{"array with six", "[10,-20,1280,800,false,1]", std::nullopt},
        ReaderCase{"empty", "", std::nullopt},
        ReaderCase{"white space alone", " \n", std::nullopt},
        ReaderCase{"number at the top", "1", std::nullopt},
        ReaderCase{"null at the top", "null", std::nullopt},
        ReaderCase{"byte-order mark", "\xEF\xBB\xBF{" + kBody + "}", std::nullopt},
        ReaderCase{"form feed", "{" + kBody + "}\f", std::nullopt},
        ReaderCase{"no-break space", "{" + kBody + "}\xC2\xA0", std::nullopt},
        ReaderCase{"second value", "{" + kBody + "}{}", std::nullopt},
        ReaderCase{"duplicate with equal value", R"({"x":10,)" + kBody + "}", std::nullopt},
        ReaderCase{"missing member", R"({"x":10,"y":-20,"width":1280,"height":800})", std::nullopt},
        ReaderCase{"capital X", R"({"X":10,)" + kBody.substr(7) + "}", std::nullopt},
        ReaderCase{"capital W", R"({"x":10,"y":-20,"Width":1280,"height":800,"maximized":false})", std::nullopt},
        ReaderCase{"x beyond i32", R"({"x":2147483648,)" + kBody.substr(7) + "}", std::nullopt},
        ReaderCase{"y below i32", R"({"x":0,"y":-2147483649,"width":1,"height":1,"maximized":false})", std::nullopt},
        ReaderCase{"width beyond u32", R"({"x":0,"y":0,"width":4294967296,"height":1,"maximized":false})", std::nullopt},
        ReaderCase{"very long number", "[0,0," + std::string(40, '9') + ",1,false]", std::nullopt},
        ReaderCase{"negative width", "[0,0,-1,1,false]", std::nullopt},
        ReaderCase{"minus zero", "[-0,0,1,1,false]", std::nullopt},
        ReaderCase{"zero fraction", "[0,0,1.0,1,false]", std::nullopt},
        ReaderCase{"exponent", "[0,0,1e2,1,false]", std::nullopt},
        ReaderCase{"leading zero", "[0,0,01,1,false]", std::nullopt},
        ReaderCase{"plus sign", "[+1,0,1,1,false]", std::nullopt},
        ReaderCase{"maximized as 1", "[0,0,1,1,1]", std::nullopt},
        ReaderCase{"maximized as string", R"([0,0,1,1,"true"])", std::nullopt},
        ReaderCase{"number as string", R"(["0",0,1,1,false])", std::nullopt},
        ReaderCase{"null for a number", "[null,0,1,1,false]", std::nullopt},
        ReaderCase{"trailing comma", "{" + kBody + ",}", std::nullopt},
        ReaderCase{"single quotes", "{'x':10," + kBody.substr(7) + "}", std::nullopt},
        ReaderCase{"comment", "{" + kBody + "}//", std::nullopt},
        ReaderCase{"truncated", ("{" + kBody).substr(0, 30), std::nullopt},
        ReaderCase{"bad skipped value", R"({"a":[1,],)" + kBody + "}", std::nullopt},
        ReaderCase{"invalid UTF-8 in a name", "{\"\xFF\":0," + kBody + "}", std::nullopt},
        ReaderCase{"overlong UTF-8", "{\"\xC0\xAF\":0," + kBody + "}", std::nullopt},
        ReaderCase{"raw control character", "{\"a\tb\":0," + kBody + "}", std::nullopt},
        ReaderCase{"unpaired surrogate", R"({"\ud800":0,)" + kBody + "}", std::nullopt}));

// Skipping a value must not use call stack per level: 200000 open brackets would exhaust it in a
// reader that recurses.
TEST(Reader, SkipsDeeplyNestedMembers) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  Result<WindowState> got = deserialize_window_state("{\"deep\":" + deep + "," + kBody + "}");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), kSample);
}

TEST(Writer, WritesTheCompactTextAndReadsItBack) {
  ConfigHome home;
  // Negative coordinates and the largest unsigned 32-bit width show that each field is written
  // with its own signedness.
  save_window_state(WindowState{-1920, -7, 4294967295u, 0, true});
  const std::string longest = R"({"x":-1920,"y":-7,"width":4294967295,"height":0,"maximized":true})";
  EXPECT_EQ(read_text(home.state_file()), longest);
  // Saving a shorter record replaces the whole file.
  save_window_state(WindowState{0, 5, 6, 7, false});
  // The first record has 65 bytes and this one 52, so writing over the old file without cutting it
  // would leave 13 stale bytes at the end.
  EXPECT_EQ(read_text(home.state_file()), R"({"x":0,"y":5,"width":6,"height":7,"maximized":false})");
  EXPECT_EQ(read_window_state(window_state_path()), (WindowState{0, 5, 6, 7, false}));
}

// The record is replaced whole and is on the disk once saved: a cut never leaves half of it.
TEST(Writer, ReplacesTheRecordOnTheDisk) {
  ConfigHome home;
  // Saved before the recorder exists, so the folder and a record are already there and the
  // recorded save is a replacement, not a first write.
  save_window_state(kSample);
  tarvel::testing::RecordingFileCalls calls;
  save_window_state(WindowState{0, 5, 6, 7, false});
  const std::string folder = home.state_file().parent_path().filename().string();
  EXPECT_EQ(calls.replacement_events(folder), tarvel::testing::replacement_steps("window_state.json", folder));
}

TEST(Writer, CreatesTheMissingFolders) {
  ConfigHome home("not/yet/there");
  // Guards the premise: with the config home already present, the save below would prove nothing
  // about creating folders.
  ASSERT_FALSE(std::filesystem::exists(home.state_file().parent_path().parent_path()));
  save_window_state(kSample);
  EXPECT_EQ(read_window_state(home.state_file()), kSample);
}

TEST(ReadFile, MissingFolderOrForeignBytesYieldNothing) {
  ConfigHome home;
  const std::filesystem::path path = home.state_file();
  EXPECT_EQ(read_window_state(path), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path.parent_path())) << "reading creates nothing";

  // Puts a folder where the record belongs, and creates the parent that the stream below needs, as
  // a stream makes no folders.
  std::filesystem::create_directories(path);
  EXPECT_EQ(read_window_state(path), std::nullopt) << "a folder at the path";
  std::filesystem::remove(path);

  // The record is complete and "n" would be skipped, so the lone byte E9, which is not valid UTF-8
  // before a quote, is the sole reason to refuse it. The temporary stream closes at the end of the
  // statement, so the bytes are in the file before the read.
  std::ofstream(path, std::ios::binary) << "{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"maximized\":false,\"n\":\"\xE9\"}";
  EXPECT_EQ(read_window_state(path), std::nullopt) << "Latin-1 text";
}

}  // namespace
}  // namespace tarvel::app
