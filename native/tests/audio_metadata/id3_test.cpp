/*
 * Checks how write_id3_tags replaces title, artist and comment in MP3 files and in WAV data, and
 * what it keeps, converts, drops or refuses. Small builders make frames and tags of versions 2.2,
 * 2.3 and 2.4, so most layout tests can compare whole files byte for byte. Other tests have
 * mutagen read the file before and after, which shows that the remaining frames mean the same to
 * another reader. The last tests cover WAV chunks, the same fields set through write_wav_info, and
 * writes that fail or move the audio. Python with mutagen and exiftool must be installed.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio_metadata/audio_metadata.h"
#include "test_support.h"

namespace {

using audio_test::frame24;
using audio_test::read_bytes;
using audio_test::syncsafe;
using audio_test::tag;
using audio_test::u32be;
using audio_test::write_bytes;
using tarvel::audio_metadata::write_id3_tags;

// The length is passed because a string built from a bare literal ends at the first zero byte, and
// ID3 data is full of them.
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

// Version 2.2 has three-letter IDs, a 3-byte size and no flags, so the top byte of the 32-bit size
// is cut off: 6 bytes of content give 00 00 06.
std::string frame22(const std::string& id, const std::string& content) {
  return id + u32be(static_cast<std::uint32_t>(content.size())).substr(1) + content;
}
// Version 2.3 writes the size as a plain big-endian number, where 2.4 uses seven bits per byte. Up
// to 127 bytes both give the same four bytes; above that they differ.
std::string frame23(const std::string& id, const std::string& content, const std::string& flags = bytes("\0\0", 2)) {
  return id + u32be(static_cast<std::uint32_t>(content.size())) + flags + content;
}
// What the writer appends for title "", artist "A" and comment "C".
const std::string kNewFrames = frame24("TIT2", "\x03") + frame24("TPE1", "\x03" "A") +
                               frame24("COMM", bytes("\x03" "eng\0" "C", 6));
// Opens with the ff fb of an MPEG audio frame header, by which the content can be told to be MP3;
// 64 bytes in all.
const std::string kAudio = "\xff\xfb\x90\x44" + std::string(60, '\x55');
// An ID3v1.1 tag: title, artist, album, year, comment, track 3, no genre; and the same as the
// writer leaves it for title "", artist "A" and comment "C".
std::string id3v1(const std::string& title, const std::string& artist, const std::string& comment) {
  // Fills a short text with zero bytes and cuts a long one, since ID3v1 fields have fixed widths.
  const auto field = [](std::string text, std::size_t width) {
    text.resize(width, '\0');
    return text;
  };
  // 3 + 30 + 30 + 30 + 4 + 28 + 3 = 128 bytes, the fixed size of the tag. The zero byte before the
  // track number is what marks version 1.1.
  return "TAG" + field(title, 30) + field(artist, 30) + field("Album", 30) + "2019" + field(comment, 28) + bytes("\0\x03\xff", 3);
}
// Old and new differ only in title, artist and comment; album, year, track and genre byte must
// survive the update.
const std::string kId3v1 = id3v1("Old", "Old artist", "old");
const std::string kNewId3v1 = id3v1("", "A", "C");

// Tags a fresh file with the values that kNewFrames and kNewId3v1 are built from; changing one
// means changing all.
std::string tagged(const std::string& input) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.mp3");
  write_bytes(path, input);
  const tarvel::Status status = write_id3_tags(path, "", "A", "C");
  EXPECT_TRUE(status) << status.error();
  return read_bytes(path);
}

TEST(Id3, TagLayoutCases) {
  struct Case {
    const char* name;
    std::string input;
    // The complete file expected: a 2.4 header, the kept frames in their old order, the three new
    // ones, then the audio. The tag is written without padding.
    std::string expected;
  };
  const std::string album = frame23("TALB", bytes("\0Album", 6));
  const std::string album24 = frame24("TALB", bytes("\0Album", 6));
  // Follows the odd frame in the cases that drop one, to show that reading goes on at the next
  // frame and does not stop there.
  const std::string composer = frame23("TCOM", bytes("\0Bach", 5));
  const std::string composer24 = frame24("TCOM", bytes("\0Bach", 5));
  // 200 bytes, long enough for the two size forms to differ. As a plain number the last byte is
  // c8, whose high bit no synchsafe number has; as a synchsafe one the size ends in 01 48, that is
  // 1 * 128 + 72.
  const std::string long_album = std::string(1, '\0') + std::string(199, 'a');
  std::string long_audio = kAudio;
  // Byte values step by 7, so neighbours differ and audio copied a few bytes off does not compare
  // equal.
  for (int i = 0; long_audio.size() < 200000; ++i) long_audio += static_cast<char>(i * 7 + 1);
  // Flag bytes depend on the version: 00 40 marks an encrypted frame in 2.3, which is dropped, but
  // a group identity in 2.4, where only the leading group byte 07 is taken off the content. A 2.3
  // TDAT holds day before month, so "0107" with year 2020 becomes 2020-07-01. An ID3v1 tag passes
  // its album, year and track to the new tag only if the file had no ID3v2 tag; its genre byte ff
  // means none and gives no frame.
  const Case cases[] = {
      {"no tag: the three frames in front of the old bytes", kAudio, tag(4, kNewFrames) + kAudio},
      {"a 2.3 tag keeps TALB in its encoding; TIT2 is replaced",
       tag(3, album + frame23("TIT2", bytes("\0Old", 4)), 20) + kAudio,
       tag(4, frame24("TALB", bytes("\0Album", 6)) + kNewFrames) + kAudio},
      {"a UTF-16 frame stays UTF-16", tag(3, frame23("TALB", bytes("\x01\xff\xfe" "A\0l\0", 7))) + kAudio,
       tag(4, frame24("TALB", bytes("\x01\xff\xfe" "A\0l\0", 7)) + kNewFrames) + kAudio},
      {"a 2.2 tag's frames take their 2.4 IDs", tag(2, frame22("TAL", bytes("\0Album", 6)) + frame22("TT2", bytes("\0Old", 4))) + kAudio,
       tag(4, frame24("TALB", bytes("\0Album", 6)) + kNewFrames) + kAudio},
      {"of two colliding old frames the later stays",
       tag(3, album + frame23("TALB", bytes("\0Second", 7))) + kAudio,
       tag(4, frame24("TALB", bytes("\0Second", 7)) + kNewFrames) + kAudio},
      {"old titles in two encodings both go",
       tag(3, album + frame23("TIT2", bytes("\0Old", 4)) + frame23("TIT2", bytes("\x01\xff\xfe" "O\0l\0d\0", 9))) + kAudio,
       tag(4, frame24("TALB", bytes("\0Album", 6)) + kNewFrames) + kAudio},
      {"a described COMM stays, the eng one without description is replaced",
       tag(4, frame24("COMM", bytes("\0engdesc\0keep", 13)) + frame24("COMM", bytes("\0eng\0old", 8))) + kAudio,
       tag(4, frame24("COMM", bytes("\0engdesc\0keep", 13)) + kNewFrames) + kAudio},
      {"padding and the zero bytes after the tag go", tag(4, frame24("TIT2", "\x03x"), 500) + std::string(300, '\0') + kAudio,
       tag(4, kNewFrames) + kAudio},
      // Players that prefer it would show the old fields; readers that show the new ID3v2 tag
      // then no longer look at it.
      {"an ID3v1 tag alone: it gets the three, the new tag its other fields", kAudio + kId3v1,
       tag(4, frame24("TALB", "\x03" "Album") + frame24("TDRC", "\x03" "2019") + frame24("TRCK", "\x03" "3") + kNewFrames) +
           kAudio + kNewId3v1},
      {"an ID3v1 tag beside an ID3v2 tag gets the three alone", tag(3, album) + kAudio + kId3v1,
       tag(4, album24 + kNewFrames) + kAudio + kNewId3v1},
      {"zero bytes in front of the audio go like those after a tag", std::string(1000, '\0') + kAudio,
       tag(4, kNewFrames) + kAudio},
      // Audio of several move blocks, moved towards the end and towards the start.
      {"a long file grows", long_audio, tag(4, kNewFrames) + long_audio},
      {"a long file shrinks", tag(4, frame24("TIT2", "\x03x"), 70000) + long_audio, tag(4, kNewFrames) + long_audio},
      {"an encrypted frame alone is left out",
       tag(3, album + frame23("TPE2", bytes("\x01x", 2), bytes("\0\x40", 2)) + composer) + kAudio,
       tag(4, album24 + composer24 + kNewFrames) + kAudio},
      {"frame flags are not carried over",
       tag(4, "TALB" + syncsafe(6) + bytes("\x40\0", 2) + bytes("\0Album", 6)) + kAudio,
       tag(4, frame24("TALB", bytes("\0Album", 6)) + kNewFrames) + kAudio},
      {"a text frame in an unknown encoding alone is left out", tag(3, album + frame23("TPE2", "\x07x") + composer) + kAudio,
       tag(4, album24 + composer24 + kNewFrames) + kAudio},
      {"a frame of size 0 alone is left out", tag(4, album24 + frame24("TPE2", "") + composer24) + kAudio,
       tag(4, album24 + composer24 + kNewFrames) + kAudio},
      {"a data-length flag on a one-byte frame: that frame alone is left out",
       tag(4, album24 + "TPE2" + syncsafe(1) + bytes("\0\x01", 2) + "\x03" + composer24) + kAudio,
       tag(4, album24 + composer24 + kNewFrames) + kAudio},
      {"2.4 frame sizes written as plain numbers are read as such",
       tag(4, "TALB" + u32be(200) + bytes("\0\0", 2) + long_album + "TCOM" + u32be(5) + bytes("\0\0\0Bach", 7)) + kAudio,
       tag(4, frame24("TALB", long_album) + composer24 + kNewFrames) + kAudio},
      {"2.4 frame sizes that are synchsafe stay so, though plain numbers would walk too",
       tag(4, frame24("TALB", long_album) + composer24) + kAudio, tag(4, frame24("TALB", long_album) + composer24 + kNewFrames) + kAudio},
      {"an extended-header flag without an extended header (2.4)",
       "ID3" + bytes("\x04\0\x40", 3) + syncsafe(static_cast<std::uint32_t>((album24 + composer24).size())) + album24 + composer24 + kAudio,
       tag(4, album24 + composer24 + kNewFrames) + kAudio},
      {"an extended-header flag without an extended header (2.3)",
       "ID3" + bytes("\x03\0\x40", 3) + syncsafe(static_cast<std::uint32_t>((album + composer).size())) + album + composer + kAudio,
       tag(4, album24 + composer24 + kNewFrames) + kAudio},
      {"a frame with a group identity keeps its content",
       tag(4, "TCOM" + syncsafe(6) + bytes("\0\x40", 2) + bytes("\x07\0Bach", 6)) + kAudio, tag(4, composer24 + kNewFrames) + kAudio},
      {"the 2.3 year, day and time become one recording time",
       tag(3, frame23("TYER", bytes("\0" "2019", 5)) + frame23("TDAT", bytes("\0" "3112", 5)) + frame23("TIME", bytes("\0" "2359", 5))) + kAudio,
       tag(4, frame24("TDRC", bytes("\0" "2019-12-31T23:59", 17)) + kNewFrames) + kAudio},
      {"a 2.3 day without a time", tag(3, frame23("TDAT", bytes("\0" "0107", 5)) + frame23("TYER", bytes("\0" "2020", 5))) + kAudio,
       tag(4, frame24("TDRC", bytes("\0" "2020-07-01", 11)) + kNewFrames) + kAudio},
      {"bytes that are no frame end the frames; those before them stand",
       tag(4, album24 + "tit2" + syncsafe(1) + bytes("\0\0\x03", 3)) + kAudio, tag(4, album24 + kNewFrames) + kAudio},
      {"a tag running past the end replaces the whole file", "ID3\x03" + bytes("\0\0", 2) + syncsafe(1000) + album,
       tag(4, frame24("TALB", bytes("\0Album", 6)) + kNewFrames)},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(tagged(c.input), c.expected) << c.name;
}

TEST(Id3, UndecodableHeaderFailsBeforeTheFileChanges) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.mp3");
  struct Case {
    std::string input;
    std::string error;
  };
  // The same flag byte 0x40 means compression in 2.2 and an extended header in 2.4. In the last
  // case the extended header gives its size as 5, below the 6 bytes that 2.4 demands, and no frame
  // ID stands in its place, unlike in the layout cases where the flag alone is wrong.
  for (const Case& c : {Case{"ID3" + bytes("\x05\0\0", 3) + syncsafe(4) + "abcd" + kAudio, "unsupported ID3v2 version 2.5"},
                        Case{"ID3" + bytes("\x04\0\x01", 3) + syncsafe(4) + "abcd" + kAudio, "unknown ID3v2 header flags"},
                        Case{"ID3" + bytes("\x02\0\x40", 3) + syncsafe(4) + "abcd" + kAudio, "compressed ID3v2.2 tag"},
                        Case{"ID3" + bytes("\x04\0\x40", 3) + syncsafe(20) + syncsafe(5) + kAudio,
                             "invalid ID3v2 extended header size"}}) {
    write_bytes(path, c.input);
    const tarvel::Status status = write_id3_tags(path, "T", "A", "C");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "id3 write failed: " + c.error);
    // A header error must come up before the first write, so the old bytes are all still there.
    EXPECT_EQ(read_bytes(path), c.input);
  }
}

// The frames mutagen reads, one line each: ID, encoding, then the texts.
std::string mutagen_frames(const std::string& path, const std::string& opener) {
  // The script goes to the shell inside double quotes, so it may hold only single quotes and
  // nothing that the shell expands. The opener is either a tag class or a file class; getattr
  // takes the tags member of the latter and falls back to the object itself.
  const std::string script =
      "import sys, mutagen.id3, mutagen.wave\n"
      "t = " + opener + "(sys.argv[1])\n"
      "t = getattr(t, 'tags', t)\n"
      "print(t.version)\n"
      "for f in t.values():\n"
      "    extra = [f.lang, f.desc] if f.FrameID == 'COMM' else []\n"
      "    print('|'.join([f.FrameID, str(int(f.encoding))] + extra + [str(x) for x in f.text]))\n";
  return audio_test::run("/usr/bin/python3 -c \"" + script + "\" " + audio_test::quoted(path));
}

// Covers what the synthetic cases cannot: a real MP3 behind an old tag, tagged twice and then read
// by another library.
TEST(Id3, RealFileKeepsItsFramesTagsIdempotentlyAndReadsBackElsewhere) {
  audio_test::TempDir dir;
  const std::string path = dir.file("tone.mp3");
  const std::string original = audio_test::copy_fixture("tone.mp3", path);
  // An old 2.3 tag with a UTF-16 album and a described Latin-1 comment.
  write_bytes(path, tag(3, frame23("TALB", bytes("\x01\xff\xfe" "A\0l\0", 7)) +
                               frame23("COMM", bytes("\0engdesc\0keep", 13))) + original);
  const std::string title = "\xD0\x9A\xD0\xB8\xD0\xBA";  // Кик
  ASSERT_TRUE(write_id3_tags(path, title, "Pack", "Downloaded from x/1"));
  const std::string once = read_bytes(path);
  ASSERT_TRUE(write_id3_tags(path, title, "Pack", "Downloaded from x/1"));
  // The second run finds its own three frames, replaces them and must arrive at the same bytes.
  EXPECT_EQ(read_bytes(path), once);
  // Also protects the next line, where the unsigned difference would wrap if the file had shrunk.
  ASSERT_GT(once.size(), original.size());
  EXPECT_EQ(once.substr(once.size() - original.size()), original);
  // The number after each ID is the text encoding: 1 for UTF-16 and 0 for Latin-1 in the kept
  // frames, 3 for UTF-8 in the new ones. The old comment stays because its description "desc"
  // makes it a different frame from the new one, which has none.
  EXPECT_EQ(mutagen_frames(path, "mutagen.id3.ID3"),
            "(2, 4, 0)\nTALB|1|Al\nCOMM|0|eng|desc|keep\nTIT2|3|" + title +
                "\nTPE1|3|Pack\nCOMM|3|eng||Downloaded from x/1\n");
}

// Every frame mutagen reads, one sorted line each, less the three this writer sets.
std::string mutagen_other_frames(const std::string& path) {
  // mutagen keys a comment by description and language, so COMM::eng is the one without
  // description and described comments stay in the list. repr includes the frame content, picture
  // data too, and sorting makes the frame order irrelevant. The doubled backslash leaves the
  // newline escape for Python to read.
  const std::string script =
      "import sys, mutagen.id3\n"
      "t = mutagen.id3.ID3(sys.argv[1])\n"
      "keys = [k for k in t.keys() if k not in ('TIT2', 'TPE1', 'COMM::eng')]\n"
      "print('\\n'.join(sorted(repr(t[k]) for k in keys)))\n";
  return audio_test::run("/usr/bin/python3 -c \"" + script + "\" " + audio_test::quoted(path));
}

TEST(Id3, FramesOfOtherKindsSurviveAsMutagenReadsThem) {
  audio_test::TempDir dir;
  for (const char* name : {"tagged-v23.mp3", "tagged-v24.mp3"}) {
    const std::string path = dir.file(name);
    audio_test::copy_fixture(name, path);
    const std::string before = mutagen_other_frames(path);
    ASSERT_TRUE(write_id3_tags(path, "T", "A", "C"));
    // mutagen presents 2.3 frames in their 2.4 form when loading, so the lists can be compared
    // although the writer changes the version.
    EXPECT_EQ(mutagen_other_frames(path), before) << name;
    // Makes sure that a cover was there to lose; two empty lists would compare equal as well.
    EXPECT_NE(before.find("APIC"), std::string::npos);
  }
}

// Tags with one odd thing that mutagen reads without complaint: after tagging, mutagen reads the
// same other frames, the cover above all, and the MP3's audio bytes are unchanged.
TEST(Id3, OddFramesLeaveTheOtherFramesAndTheCover) {
  const std::string image = "\x89PNG\r\n\x1a\n" + std::string(300, '\x42');
  // 18 bytes before the image: encoding, MIME type with its end, picture type 3, description with
  // its end.
  const std::string picture = bytes("\0image/png\0\x03" "cover\0", 18) + image;
  // APIC comes last on purpose: a reader that gives up at an earlier frame loses the cover, and
  // the comparison shows it.
  const std::string pairs[][2] = {{"TALB", bytes("\0Album", 6)}, {"TRCK", bytes("\0" "3/12", 5)},
                                  {"TCON", bytes("\0Techno", 7)}, {"TCOM", bytes("\0Bach", 5)},
                                  {"POPM", bytes("a@b\0\x80\0\0\0\x03", 9)}, {"APIC", picture}};
  std::string synchsafe_frames, plain_frames;
  for (const auto& [id, content] : pairs) {
    synchsafe_frames += frame24(id, content);
    // The same frames with plain sizes. APIC has 18 + 308 = 326 bytes, written 00 00 01 46. No
    // high bit gives that away as plain: read as synchsafe it would be 198, and the picture would
    // be cut short.
    plain_frames += id + u32be(static_cast<std::uint32_t>(content.size())) + bytes("\0\0", 2) + content;
  }
  // The flags argument is three bytes: version, revision and header flags. The declared size
  // counts the 100 bytes of padding too.
  const auto header = [](const char* flags, const std::string& frames) {
    return "ID3" + std::string(flags, 3) + syncsafe(static_cast<std::uint32_t>(frames.size() + 100)) + frames +
           std::string(100, '\0');
  };
  struct Case {
    const char* name;
    std::string tag;
  };
  // The first frame, TALB, takes 10 + 6 = 16 bytes, so the split at 16 puts the one-byte TPE2
  // between two whole frames.
  const Case cases[] = {
      {"a frame of size 0", header("\x04\0\0", frame24("TPE2", "") + synchsafe_frames)},
      {"frame sizes that are not synchsafe", header("\x04\0\0", plain_frames)},
      {"a data-length flag on a one-byte frame",
       header("\x04\0\0", synchsafe_frames.substr(0, 16) + "TPE2" + syncsafe(1) + bytes("\0\x01", 2) + "\x03" +
                               synchsafe_frames.substr(16))},
      {"an extended-header flag without an extended header", header("\x04\0\x40", synchsafe_frames)},
  };
  audio_test::TempDir dir;
  const std::string path = dir.file("tone.mp3");
  const std::string audio = read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/tone.mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, c.tag + audio);
    const std::string before = mutagen_other_frames(path);
    // Shows first that mutagen reads the cover from the odd tag; otherwise the later comparison
    // would prove nothing about it.
    ASSERT_NE(before.find("APIC(encoding=<Encoding.LATIN1: 0>, mime='image/png'"), std::string::npos) << before;
    ASSERT_TRUE(write_id3_tags(path, "T", "A", "C"));
    EXPECT_EQ(mutagen_other_frames(path), before);
    const std::string after = read_bytes(path);
    EXPECT_EQ(after.substr(after.size() - audio.size()), audio);
  }
}

// Content of another format under the name .mp3: a tag in front would break it, so the file is
// refused and stays as it is.
TEST(Id3, OtherFormatsNamedMp3AreRefusedUntouched) {
  // Box sizes count their own 8-byte header: ftyp 0x18 = 24, free 8, mdat 0x10 = 16 with 8 bytes
  // of data.
  const std::string mp4 = bytes("\0\0\0\x18" "ftypM4A \0\0\0\0M4A isom", 24) + bytes("\0\0\0\x08" "free", 8) +
                          bytes("\0\0\0\x10" "mdat", 8) + std::string(8, '\x21');
  // The upper half is always zero, so values must fit in 32 bits.
  const auto u64le = [](std::uint64_t v) { return audio_test::u32le(static_cast<std::uint32_t>(v)) + audio_test::u32le(0); };
  // The chunk sizes include their headers: 28 + 52 + 20 = 100, the total given as 92 + 8. The zero
  // after it says that there is no metadata chunk.
  const std::string dsf = "DSD " + u64le(28) + u64le(92 + 8) + u64le(0) + "fmt " + u64le(52) + std::string(40, '\x01') +
                          "data" + u64le(20) + std::string(8, '\x69');
  const std::string flac = read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/tone.flac");
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  // The format is named where its data starts the file; behind a tag, the message says only that
  // no MP3 audio was found.
  const Case cases[] = {
      {"an M4A file", mp4, "the file holds MP4 data, not MP3 audio"},
      {"an M4A file with a tag in front", tag(4, frame24("TIT2", "\x03x"), 10) + mp4, "the file holds no MP3 audio"},
      {"a DSF file", dsf, "the file holds DSF data, not MP3 audio"},
      {"a FLAC file", flac, "the file holds FLAC data, not MP3 audio"},
      {"a byte after the tag", tag(4, frame24("TIT2", "\x03x")) + "x", "the file holds no MP3 audio"},
  };
  audio_test::TempDir dir;
  const std::string path = dir.file("x.mp3");
  for (const Case& c : cases) {
    write_bytes(path, c.input);
    // Goes in through write_audio_metadata, which for this path ends in the ID3 writer, as the
    // error prefix shows.
    const tarvel::Status status = tarvel::audio_metadata::write_audio_metadata(path, "T", "A", "1");
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), "id3 write failed: " + c.error) << c.name;
    EXPECT_EQ(read_bytes(path), c.input) << c.name;
  }
}

// A little junk before the first frame, as damaged or carelessly cut files have, is still MP3
// audio that decoders find: the tag goes in front and the bytes after it stay.
TEST(Id3, JunkBeforeTheAudioIsStillMp3) {
  const std::string mp3 = read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/tone.mp3");
  // The first ff byte is taken for the start of the audio, so whatever the fixture has before it
  // is cut off and each junk string stands directly before a frame.
  const auto first_frame = mp3.find('\xff');
  ASSERT_NE(first_frame, std::string::npos);
  const std::string audio = mp3.substr(first_frame);
  audio_test::TempDir dir;
  const std::string path = dir.file("x.mp3");
  // The 3000 bytes hold no ff, so the search for a frame has to pass over all of them. The last
  // entry is the tag and single byte that the test above sees refused; with audio behind it, it is
  // accepted.
  for (const std::string& junk : {std::string("junk"), std::string(3000, '\x55'), tag(4, frame24("TIT2", "\x03x")) + "x"}) {
    write_bytes(path, junk + audio);
    ASSERT_TRUE(tarvel::audio_metadata::write_audio_metadata(path, "T", "A", "1")) << junk.size();
    const std::string tagged = read_bytes(path);
    EXPECT_EQ(tagged.substr(tagged.size() - audio.size()), audio) << junk.size();
    EXPECT_NE(mutagen_frames(path, "mutagen.id3.ID3").find("TIT2|3|T\n"), std::string::npos) << junk.size();
  }
}

// The WAV writer gives an ID3 chunk, which some players prefer to the INFO list, the three fields
// as the MP3 writer would; its other frames stay.
TEST(Id3, WavWriterRetagsTheId3Chunk) {
  const std::string tone = read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/tone.wav");
  // 61 bytes: a 10-byte tag header and frames of 14, 21 and 16.
  const std::string old_tag = tag(3, frame23("TIT2", bytes("\0Old", 4)) + frame23("TPE1", bytes("\0Old artist", 11)) +
                                         frame23("TALB", bytes("\0Album", 6)));
  audio_test::TempDir dir;
  const std::string path = dir.file("x.wav");
  // Both spellings of the chunk ID are in use and must be recognized as the same chunk.
  for (const char* id : {"id3 ", "ID3 "}) {
    const std::string body = tone.substr(12) + id + audio_test::u32le(static_cast<std::uint32_t>(old_tag.size())) + old_tag;
    // The first 12 bytes of the tone were cut off above and are rebuilt here; the RIFF size counts
    // "WAVE" and the body but not its own 8 bytes.
    write_bytes(path, "RIFF" + audio_test::u32le(static_cast<std::uint32_t>(body.size() + 4)) + "WAVE" + body);
    ASSERT_TRUE(tarvel::audio_metadata::write_wav_info(path, "T", "A", "C"));
    EXPECT_EQ(mutagen_frames(path, "mutagen.wave.WAVE"), "(2, 4, 0)\nTALB|0|Album\nTIT2|3|T\nTPE1|3|A\nCOMM|3|eng||C\n") << id;
    // The old chunk header, ID plus size 61, must be gone: the chunk was replaced, not joined by a
    // second one that a player might read first.
    EXPECT_EQ(read_bytes(path).find(std::string(id) + audio_test::u32le(static_cast<std::uint32_t>(old_tag.size()))),
              std::string::npos);
    // Reads the title from the INFO list, which has to agree with the ID3 chunk.
    EXPECT_EQ(audio_test::run("exiftool -s3 -RIFF:Title " + audio_test::quoted(path)), "T\n") << id;
  }
}

TEST(Id3, RiffWaveFileGetsAnId3Chunk) {
  audio_test::TempDir dir;
  // WAV data under an .mp3 name: the content decides that the tag goes into a chunk, since bytes
  // in front of "RIFF" would break the file.
  const std::string path = dir.file(".mp3");
  const std::string original = audio_test::copy_fixture("tone.wav", path);
  ASSERT_TRUE(write_id3_tags(path, "T", "A", "C"));
  const std::string once = read_bytes(path);
  ASSERT_TRUE(write_id3_tags(path, "T", "A", "C"));
  EXPECT_EQ(read_bytes(path), once);
  // The old chunks first, unchanged but for the RIFF size, then the chunk; no tag in front.
  EXPECT_EQ(once.substr(8, original.size() - 8), original.substr(8));
  EXPECT_EQ(once.substr(0, 4), "RIFF");
  EXPECT_EQ(once.substr(4, 4), audio_test::u32le(static_cast<std::uint32_t>(once.size() - 8)));
  const std::string chunk = once.substr(original.size());
  EXPECT_EQ(chunk.substr(0, 4), "ID3 ");
  // After the 4-byte ID and 4-byte size the chunk holds a complete tag, starting with its 2.4
  // header.
  EXPECT_EQ(chunk.substr(8, 6), bytes("ID3\x04\0\0", 6));
  EXPECT_EQ(mutagen_frames(path, "mutagen.wave.WAVE"), "(2, 4, 0)\nTIT2|3|T\nTPE1|3|A\nCOMM|3|eng||C\n");
}

TEST(Id3, ContainerWhoseLastChunkRunsPastTheEndIsRefused) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.mp3");
  // The data chunk announces 100 bytes and has 4. A chunk appended here would lie inside the
  // announced range and be taken for sound.
  const std::string input = "RIFF" + audio_test::u32le(100) + "WAVEdata" + audio_test::u32le(100) + "abcd";
  write_bytes(path, input);
  const tarvel::Status status = write_id3_tags(path, "T", "A", "C");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "id3 write failed: the last chunk runs past the end of the file");
  EXPECT_EQ(read_bytes(path), input);
}

// Where the audio moves, the new file is written beside the old and renamed over it: the old
// file, seen through a second link, stays whole whatever happens during the write.
TEST(Id3, MovingTheAudioNeverChangesTheOldFile) {
  std::string long_audio = kAudio;
  for (int i = 0; long_audio.size() < 300000; ++i) long_audio += static_cast<char>(i * 5 + 3);
  // The three tags make the audio move by different distances and in both directions; the last
  // goes from 24 bytes to 49, a shift of only 25.
  const std::string inputs[] = {
      long_audio,                                                     // the tag grows
      tag(4, frame24("TIT2", "\x03x"), 70000) + long_audio,          // the tag shrinks
      tag(3, frame23("TIT2", bytes("\0Old", 4))) + long_audio,
  };
  for (const std::string& input : inputs) {
    audio_test::TempDir dir;
    const std::string path = dir.file("x.mp3");
    write_bytes(path, input);
    // A second name for the same file on disk: writing in place would show through it, while a
    // rename leaves it with the old content.
    std::filesystem::create_hard_link(path, dir.file("old.mp3"));
    ASSERT_TRUE(write_id3_tags(path, "", "A", "C"));
    EXPECT_EQ(read_bytes(dir.file("old.mp3")), input);
    EXPECT_EQ(read_bytes(path), tag(4, kNewFrames) + long_audio);
    EXPECT_EQ(dir.entries(), 2u);  // no temporary file left
  }
}

TEST(Id3, FailedGrowLeavesTheOldFile) {
  audio_test::TempDir dir;
  const std::string path = dir.file("tone.mp3");
  const std::string original = audio_test::copy_fixture("tone.mp3", path);
  // The tagged file is longer than the original, so a limit of the original's size makes the write
  // fail before it is complete.
  const std::string error = audio_test::run_with_file_size_limit(
      original.size(), [&] { return write_id3_tags(path, "T", "A", "C"); });
  EXPECT_EQ(error, "id3 write failed: File too large (os error 27)");
  // The new file never took the old one's place, so the original can still be read in full.
  EXPECT_EQ(read_bytes(path), original);
}

}  // namespace
