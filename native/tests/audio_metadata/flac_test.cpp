/*
 * Runs write_flac_tags over FLAC files assembled from one fixture and compares the result block by
 * block or byte for byte. SetUp puts the fixture at a temporary path and keeps its parsed form;
 * with_blocks joins its STREAMINFO and audio to other metadata; tag writes such an input over the
 * path, runs the writer and parses what it left. Tests that expect success go through tag, while
 * those that expect an error call the writer directly and check that the file still holds the
 * input. Some tests also ask the metaflac and flac command-line tools, which must be installed,
 * for a second reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_metadata/audio_metadata.h"
#include "test_support.h"

namespace {

using audio_test::Block;
using audio_test::build;
using audio_test::comment_block;
using audio_test::Flac;
using audio_test::parse;
using audio_test::read_bytes;
using audio_test::u32le;
using audio_test::write_bytes;
using tarvel::audio_metadata::write_flac_tags;

constexpr int kStreamInfo = 0, kPadding = 1, kSeekTable = 3, kComment = 4;

struct Comments {
  std::string vendor;
  std::vector<std::string> fields;
};

// Walks the layout of a Vorbis comment: vendor length, vendor, field count, then a length before
// each field. With vendor "v" the count sits at offset 5 and the first field length at 9. Lengths
// are not checked against the content, so pass only well-formed blocks.
Comments comments(const std::string& content) {
  auto u32 = [&](std::size_t at) {
    // Read through unsigned char, since a plain char of 0x80 or more could be negative and spoil
    // the sum.
    const auto* b = reinterpret_cast<const unsigned char*>(content.data() + at);
    return static_cast<std::size_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24));
  };
  Comments c;
  std::size_t pos = 4 + u32(0);
  c.vendor = content.substr(4, pos - 4);
  const std::size_t count = u32(pos);
  pos += 4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = u32(pos);
    c.fields.push_back(content.substr(pos + 4, n));
    pos += 4 + n;
  }
  return c;
}

std::vector<int> types(const Flac& flac) {
  std::vector<int> out;
  for (const auto& b : flac.blocks) out.push_back(b.type);
  return out;
}

class FlacTags : public testing::Test {
 protected:
  void SetUp() override { fixture = parse(audio_test::copy_fixture("tone.flac", path)); }
  // The fixture's STREAMINFO and audio frames with other metadata blocks.
  std::string with_blocks(std::vector<Block> rest, const std::string& prefix = "") {
    Flac flac{prefix, {fixture.blocks[0]}, fixture.audio};
    flac.blocks.insert(flac.blocks.end(), rest.begin(), rest.end());
    return build(flac);
  }
  // Overwrites the path with the input, so the copy made by SetUp no longer matters. The status is
  // checked with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  Flac tag(const std::string& input, const std::string& title, const std::string& artist = "A",
           const std::string& comment = "C") {
    write_bytes(path, input);
    const tarvel::Status status = write_flac_tags(path, title, artist, comment);
    EXPECT_TRUE(status) << status.error();
    return parse(read_bytes(path));
  }
  // Must stay declared before path, whose initializer calls dir.file; members are initialized in
  // order of declaration.
  audio_test::TempDir dir;
  const std::string path = dir.file("x.flac");
  Flac fixture;
};

// Guards what the later tests take for granted: they address the fixture's blocks by index and
// calculate with its 8192 bytes of padding.
TEST_F(FlacTags, FixtureHasTheExpectedLayout) {
  EXPECT_EQ(types(fixture), (std::vector<int>{kStreamInfo, kSeekTable, kComment, kPadding}));
  EXPECT_EQ(fixture.blocks[3].content.size(), 8192u);
}

TEST_F(FlacTags, NamesMergeCaseBlindAndOtherFieldsStay) {
  const Flac out = tag(with_blocks({{kComment, comment_block("vendor x", {"title=Old", "Title=Older", "GENRE=Pop", "genre=Rock"})}}),
                       "New");
  ASSERT_EQ(types(out), (std::vector<int>{kStreamInfo, kComment, kPadding}));
  const Comments c = comments(out.blocks[1].content);
  EXPECT_EQ(c.vendor, "vendor x");
  // Both old titles go whatever their case, the two genres stay in order with their name in
  // capitals, and the new fields come last.
  EXPECT_EQ(c.fields, (std::vector<std::string>{"GENRE=Pop", "GENRE=Rock", "TITLE=New", "ARTIST=A", "COMMENT=C"}));
  EXPECT_EQ(audio_test::run("metaflac --export-tags-to=- " + audio_test::quoted(path)),
            "GENRE=Pop\nGENRE=Rock\nTITLE=New\nARTIST=A\nCOMMENT=C\n");
}

TEST_F(FlacTags, FileWithoutCommentsGetsANewBlockLast) {
  const Flac out = tag(with_blocks({{kSeekTable, fixture.blocks[1].content}}), "T");
  ASSERT_EQ(types(out), (std::vector<int>{kStreamInfo, kSeekTable, kComment, kPadding}));
  // With no old block to take a vendor from, the vendor string is empty.
  EXPECT_EQ(out.blocks[2].content, comment_block("", {"TITLE=T", "ARTIST=A", "COMMENT=C"}));
  // The input had no padding, so the file is rewritten with a fresh 1024 bytes of it.
  EXPECT_EQ(out.blocks[3], (Block{kPadding, std::string(1024, '\0'), true}));
  EXPECT_EQ(out.audio, fixture.audio);
}

TEST_F(FlacTags, GrowthWithinThePaddingIsWrittenInPlace) {
  const std::string input = read_bytes(path);
  // The three fields add 33 bytes of framing and 67 of text: 100 bytes in all.
  const Flac out = tag(input, std::string(20, 't'), std::string(20, 'a'), std::string(27, 'c'));
  EXPECT_EQ(read_bytes(path).size(), input.size());
  EXPECT_EQ(out.audio, fixture.audio);
  ASSERT_EQ(types(out), (std::vector<int>{kStreamInfo, kSeekTable, kComment, kPadding}));
  // The padding pays for the growth: 8192 - 100 = 8092, so neither the file size nor the audio
  // position changes.
  EXPECT_EQ(out.blocks[3], (Block{kPadding, std::string(8092, '\0'), true}));
  EXPECT_EQ(comments(out.blocks[2].content).vendor, comments(fixture.blocks[2].content).vendor);
}

TEST_F(FlacTags, RoomDecidesBetweenInPlaceAndRewrite) {
  // The old title is longer than "T" by `extra` bytes and there is no padding: that is the room.
  for (std::size_t extra = 0; extra <= 4; ++extra) {
    const std::string input =
        with_blocks({{kComment, comment_block("v", {"TITLE=T" + std::string(extra, 'x'), "ARTIST=A", "COMMENT=C"})}});
    const Flac out = tag(input, "T");
    // A padding block needs a 4-byte header. With extra = 4 the freed bytes hold just that header
    // and an empty padding block, so the file keeps its size; with 0 to 3 it does not fit, and the
    // file is rewritten with 1024 bytes of padding.
    const std::size_t padding = extra == 4 ? 0 : 1024;
    ASSERT_EQ(types(out), (std::vector<int>{kStreamInfo, kComment, kPadding})) << extra;
    EXPECT_EQ(out.blocks[2].content.size(), padding) << extra;
    // For extra = 3 the rewritten file is 3 bytes shorter in the title and 1028 longer in padding,
    // 1025 more in all.
    EXPECT_EQ(read_bytes(path).size(), extra == 4 ? input.size() : input.size() - extra + 4 + 1024) << extra;
    EXPECT_EQ(out.audio, fixture.audio) << extra;
  }
}

TEST_F(FlacTags, EveryPaddingGoesAndOneEndsTheMetadata) {
  const Flac out = tag(with_blocks({{kPadding, std::string(10, '\0')},
                                    {kSeekTable, fixture.blocks[1].content},
                                    {kComment, comment_block("v", {})},
                                    {kComment, comment_block("second", {"X=1"})},
                                    {kPadding, std::string(20, '\0')}}),
                       "T");
  ASSERT_EQ(types(out), (std::vector<int>{kStreamInfo, kSeekTable, kComment, kComment, kPadding}));
  // Only the first comment block is edited; a second one passes through byte for byte.
  EXPECT_EQ(out.blocks[3].content, comment_block("second", {"X=1"}));
  // A reader stops at the block marked last, so a flag left on an earlier block would hide those
  // after it.
  for (std::size_t i = 0; i + 1 < out.blocks.size(); ++i) EXPECT_FALSE(out.blocks[i].last);
  EXPECT_TRUE(out.blocks.back().last);
}

// Players that prefer a leading ID3v2 tag show the new fields too. It stays in front, and where
// the padding has room, it grows into it in place, the audio unmoved.
TEST_F(FlacTags, LeadingId3TagGetsTheFieldsInPlace) {
  // The size 0x0b covers 11 bytes: the frame ID (4), its size (4), its flags (2) and the encoding
  // byte 3 with no text. The explicit lengths keep the zero bytes in the strings.
  const std::string id3 = std::string("ID3\x04\0\0\0\0\0\x0b", 10) + "TIT2" + std::string("\0\0\0\x01\0\0\x03", 7);
  const std::string input = id3 + read_bytes(path);
  const Flac out = tag(input, "T");
  EXPECT_EQ(read_bytes(path).size(), input.size());
  // "\x03" and "A" are separate literals because a hex escape takes in every hex digit that
  // follows, and "\x03A" would be one byte. The namespace is spelled out since the fixture's own
  // tag member hides the helper.
  EXPECT_EQ(out.prefix, audio_test::tag(4, audio_test::frame24("TIT2", "\x03T") + audio_test::frame24("TPE1", "\x03" "A") +
                                               audio_test::frame24("COMM", std::string("\x03" "eng\0C", 6))));
  EXPECT_EQ(out.audio, fixture.audio);
  EXPECT_EQ(types(out), (std::vector<int>{kStreamInfo, kSeekTable, kComment, kPadding}));
}

// Only a version 2.4 tag has a footer; the footer flag of an older one says nothing of its length.
TEST_F(FlacTags, FooterFlagOfAVersion23TagAddsNoFooter) {
  // Flag byte 0x10 marks a footer in version 2.4. Counting one here would look for the FLAC data
  // ten bytes too late.
  const std::string id3 = std::string("ID3\x03\0\x10\0\0\0\x0b", 10) + "TIT2" + std::string("\0\0\0\x01\0\0\x03", 7);
  const Flac out = tag(id3 + read_bytes(path), "T");
  EXPECT_EQ(out.audio, fixture.audio);
  const auto fields = comments(out.blocks[2].content).fields;
  EXPECT_NE(std::find(fields.begin(), fields.end(), "TITLE=T"), fields.end());
}

TEST_F(FlacTags, TaggingTwiceGivesTheBytesOfOnce) {
  tag(read_bytes(path), "\xD0\x9A\xD0\xB8\xD0\xBA");
  const std::string once = read_bytes(path);
  // The second run replaces fields of equal length, so padding and block sizes must come out the
  // same too.
  tag(once, "\xD0\x9A\xD0\xB8\xD0\xBA");
  EXPECT_EQ(read_bytes(path), once);
}

TEST_F(FlacTags, NotFlacFailsTheReadAndKeepsTheBytes) {
  // Replaces the FLAC copy from SetUp with MP3 bytes under the .flac name.
  const std::string mp3 = audio_test::copy_fixture("tone.mp3", path);
  const tarvel::Status status = write_flac_tags(path, "T", "A", "C");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "read flac failed: not a FLAC file");
  EXPECT_EQ(read_bytes(path), mp3);
}

// The format's reader refuses a leading tag whose size is no synchsafe number, and a second tag
// after the first; so does the writer, instead of stepping over them into a file the reader
// cannot open.
TEST_F(FlacTags, LeadingTagTheReaderRefusesFailsTheReadAndKeepsTheBytes) {
  const std::string frame = "TIT2" + std::string("\0\0\0\x01\0\0\x03", 7);
  const std::string tag = std::string("ID3\x04\0\0\0\0\0\x0b", 10) + frame;
  // The first lead has a size byte of 0x80, whose high bit a synchsafe number may not set; the
  // second is two well-formed tags in a row.
  for (const std::string& lead : {std::string("ID3\x04\0\0\0\x80\0\x0b", 10) + frame, tag + tag}) {
    const std::string input = lead + audio_test::copy_fixture("tone.flac", path);
    write_bytes(path, input);
    const tarvel::Status status = write_flac_tags(path, "T", "A", "C");
    ASSERT_FALSE(status);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(status.error().rfind("read flac failed: ", 0), 0u) << status.error();
    EXPECT_EQ(read_bytes(path), input);
  }
}

TEST_F(FlacTags, DamagedMetadataFailsTheReadAndKeepsTheBytes) {
  std::string cut_short = comment_block("v", {"A=1"});
  // The count follows the 4-byte vendor length and the one-byte vendor, hence offset 5.
  cut_short.replace(5, 4, u32le(5));  // five fields announced, one there
  // A STREAMINFO that declares more than its 34 bytes, and a comment block cut short.
  for (const std::string& input : {with_blocks({{kStreamInfo, fixture.blocks[0].content + "xx"}}),
                                   with_blocks({{kComment, cut_short}})}) {
    write_bytes(path, input);
    const tarvel::Status status = write_flac_tags(path, "T", "A", "C");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "read flac failed: bad metadata");
    EXPECT_EQ(read_bytes(path), input);
  }
}

// Some writers declare a comment or picture block shorter than its content; the reference tools
// read it by the content's own lengths. It is read so here, its fields and picture kept, when the
// audio then begins right after it.
TEST_F(FlacTags, BlockDeclaredShorterThanItsContentIsReadByItsContent) {
  // The content ends with "GENRE=Pop", 9 bytes behind a 4-byte length. Declared 9 short, the block
  // stops before that text; declared 13 short, it stops cleanly after "ALBUM=Kept", and the count
  // of three fields alone shows that one is left.
  const std::string fields = comment_block("vendor", {"TITLE=Old", "ALBUM=Kept", "GENRE=Pop"});
  const auto u32be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>(v & 0xff)};
  };
  // Front cover, MIME type, empty description, four numbers, the data.
  const std::string picture = u32be(3) + u32be(9) + "image/png" + u32be(0) + std::string(16, '\0') + u32be(8) + "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* name;
    std::vector<std::pair<Block, std::size_t>> blocks;  // each with how much shorter it is declared
  };
  const Case cases[] = {
      {"a comment block, last", {{{kComment, fields}, 9}}},
      {"a comment block, before padding", {{{kComment, fields}, 13}, {{kPadding, std::string(64, '\0')}, 0}}},
      {"a picture block, last", {{{kComment, fields}, 0}, {{6, picture}, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assembled by hand because the declared lengths must differ from the real ones. The four
    // bytes are a block header: type 0, not last, length 34.
    std::string input = "fLaC" + std::string{0, 0, 0, 34} + fixture.blocks[0].content;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      const auto& [block, by] = c.blocks[i];
      const auto n = static_cast<std::uint32_t>(block.content.size() - by);
      input += static_cast<char>(block.type | (i + 1 == c.blocks.size() ? 0x80 : 0));
      // A block length has 24 bits, so the top byte of the four is dropped.
      input += u32be(n).substr(1);
      input += block.content;
    }
    input += fixture.audio;
    const Flac out = tag(input, "New");
    // Had the writer trusted the declared length, the block's tail would turn up at the head of
    // the audio.
    EXPECT_EQ(out.audio, fixture.audio);
    EXPECT_EQ(audio_test::run("metaflac --export-tags-to=- " + audio_test::quoted(path)),
              "ALBUM=Kept\nGENRE=Pop\nTITLE=New\nARTIST=A\nCOMMENT=C\n");
    const std::string pictures = audio_test::run("metaflac --list --block-type=PICTURE " + audio_test::quoted(path));
    // Checks both ways: the picture is listed in the case that has one and in no other.
    EXPECT_EQ(pictures.find("MIME type: image/png") != std::string::npos, c.blocks.back().first.type == 6) << pictures;
    // With -s a good file prints nothing, and stderr is merged in, so a warning fails the
    // comparison as much as a bad exit code.
    EXPECT_EQ(audio_test::run("flac -s -t " + audio_test::quoted(path) + " 2>&1 && echo decodes"), "decodes\n");
  }
}

TEST_F(FlacTags, CommentBlockTooLongForTheFormatSaysSo) {
  const std::string input = read_bytes(path);
  // 17 << 20 is 17825792 bytes, more than the 24-bit length limit of 16777215.
  const tarvel::Status status = write_flac_tags(path, std::string(17 << 20, 't'), "A", "C");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "write flac failed: the comment block would be longer than the 16777215 bytes that a FLAC metadata block can hold");
  EXPECT_EQ(read_bytes(path), input);
}

TEST_F(FlacTags, FailedRewriteLeavesTheOldFile) {
  const std::string input = with_blocks({{kComment, comment_block("v", {})}});
  write_bytes(path, input);
  // The limit equals the old size, while the new file needs 36 bytes for the fields and 1028 for
  // padding, so the write must fail partway.
  const std::string error = audio_test::run_with_file_size_limit(
      input.size(), [&] { return write_flac_tags(path, "T", "A", "C"); });
  EXPECT_EQ(error, "write flac failed: File too large (os error 27)");
  EXPECT_EQ(read_bytes(path), input);
  // The one entry is the old file: the failed attempt leaves no temporary file behind.
  EXPECT_EQ(dir.entries(), 1u);
}

}  // namespace
