#include <gtest/gtest.h>

#include <string>

#include "audio_metadata/audio_metadata.h"
#include "test_support.h"

namespace {

using audio_test::read_bytes;
using audio_test::write_bytes;
using tarvel::audio_metadata::write_id3_tags;

std::string syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7f), static_cast<char>((v >> 14) & 0x7f), static_cast<char>((v >> 7) & 0x7f),
          static_cast<char>(v & 0x7f)};
}
std::string u32be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>(v & 0xff)};
}
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

std::string frame22(const std::string& id, const std::string& content) {
  return id + u32be(static_cast<std::uint32_t>(content.size())).substr(1) + content;
}
std::string frame23(const std::string& id, const std::string& content, const std::string& flags = bytes("\0\0", 2)) {
  return id + u32be(static_cast<std::uint32_t>(content.size())) + flags + content;
}
std::string frame24(const std::string& id, const std::string& content) {
  return id + syncsafe(static_cast<std::uint32_t>(content.size())) + bytes("\0\0", 2) + content;
}
std::string tag(int major, const std::string& frames, std::size_t padding = 0) {
  return "ID3" + std::string{static_cast<char>(major), 0, 0} +
         syncsafe(static_cast<std::uint32_t>(frames.size() + padding)) + frames + std::string(padding, '\0');
}

// What the writer appends for title "", artist "A" and comment "C".
const std::string kNewFrames = frame24("TIT2", "\x03") + frame24("TPE1", "\x03" "A") +
                               frame24("COMM", bytes("\x03" "eng\0" "C", 6));
const std::string kAudio = "\xff\xfb\x90\x44" + std::string(60, '\x55');
const std::string kId3v1 = "TAG" + std::string(125, 'v');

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
    std::string expected;
  };
  const std::string album = frame23("TALB", bytes("\0Album", 6));
  std::string long_audio = kAudio;
  for (int i = 0; long_audio.size() < 200000; ++i) long_audio += static_cast<char>(i * 7 + 1);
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
      {"an ID3v1 tag at the end stays apart", kAudio + kId3v1, tag(4, kNewFrames) + kAudio + kId3v1},
      // Audio of several move blocks, moved towards the end and towards the start.
      {"a long file grows", long_audio, tag(4, kNewFrames) + long_audio},
      {"a long file shrinks", tag(4, frame24("TIT2", "\x03x"), 70000) + long_audio, tag(4, kNewFrames) + long_audio},
      {"an undecodable (encrypted) frame drops every old frame",
       tag(3, album + frame23("TPE2", bytes("\x01x", 2), bytes("\0\x40", 2))) + kAudio, tag(4, kNewFrames) + kAudio},
      {"frame flags are not carried over",
       tag(4, "TALB" + syncsafe(6) + bytes("\x40\0", 2) + bytes("\0Album", 6)) + kAudio,
       tag(4, frame24("TALB", bytes("\0Album", 6)) + kNewFrames) + kAudio},
      {"a text frame in an unknown encoding drops every old frame", tag(3, album + frame23("TPE2", "\x07x")) + kAudio,
       tag(4, kNewFrames) + kAudio},
      {"a tag running past the end replaces the whole file", "ID3\x03" + bytes("\0\0", 2) + syncsafe(1000) + album,
       tag(4, frame24("TALB", bytes("\0Album", 6)) + kNewFrames)},
  };
  for (const Case& c : cases) EXPECT_EQ(tagged(c.input), c.expected) << c.name;
}

TEST(Id3, UndecodableHeaderFailsBeforeTheFileChanges) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.mp3");
  struct Case {
    std::string input;
    std::string error;
  };
  for (const Case& c : {Case{"ID3" + bytes("\x05\0\0", 3) + syncsafe(4) + "abcd" + kAudio, "unsupported ID3v2 version 2.5"},
                        Case{"ID3" + bytes("\x04\0\x01", 3) + syncsafe(4) + "abcd" + kAudio, "unknown ID3v2 header flags"},
                        Case{"ID3" + bytes("\x02\0\x40", 3) + syncsafe(4) + "abcd" + kAudio, "compressed ID3v2.2 tag"},
                        Case{"ID3" + bytes("\x04\0\x40", 3) + syncsafe(20) + syncsafe(5) + kAudio,
                             "invalid ID3v2 extended header size"}}) {
    write_bytes(path, c.input);
    const tarvel::Status status = write_id3_tags(path, "T", "A", "C");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "id3 write failed: " + c.error);
    EXPECT_EQ(read_bytes(path), c.input);
  }
}

// The frames mutagen reads, one line each: ID, encoding, then the texts.
std::string mutagen_frames(const std::string& path, const std::string& opener) {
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
  EXPECT_EQ(read_bytes(path), once);
  ASSERT_GT(once.size(), original.size());
  EXPECT_EQ(once.substr(once.size() - original.size()), original);
  EXPECT_EQ(mutagen_frames(path, "mutagen.id3.ID3"),
            "(2, 4, 0)\nTALB|1|Al\nCOMM|0|eng|desc|keep\nTIT2|3|" + title +
                "\nTPE1|3|Pack\nCOMM|3|eng||Downloaded from x/1\n");
}

// Every frame mutagen reads, one sorted line each, less the three this writer sets.
std::string mutagen_other_frames(const std::string& path) {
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
    EXPECT_EQ(mutagen_other_frames(path), before) << name;
    EXPECT_NE(before.find("APIC"), std::string::npos);
  }
}

TEST(Id3, RiffWaveFileGetsAnId3Chunk) {
  audio_test::TempDir dir;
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
  EXPECT_EQ(chunk.substr(8, 6), bytes("ID3\x04\0\0", 6));
  EXPECT_EQ(mutagen_frames(path, "mutagen.wave.WAVE"), "(2, 4, 0)\nTIT2|3|T\nTPE1|3|A\nCOMM|3|eng||C\n");
}

TEST(Id3, ContainerWhoseLastChunkRunsPastTheEndIsRefused) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.mp3");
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
  const std::string inputs[] = {
      long_audio,                                                     // the tag grows
      tag(4, frame24("TIT2", "\x03x"), 70000) + long_audio,          // the tag shrinks
      tag(3, frame23("TIT2", bytes("\0Old", 4))) + long_audio,
  };
  for (const std::string& input : inputs) {
    audio_test::TempDir dir;
    const std::string path = dir.file("x.mp3");
    write_bytes(path, input);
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
  const std::string error = audio_test::run_with_file_size_limit(
      original.size(), [&] { return write_id3_tags(path, "T", "A", "C"); });
  EXPECT_EQ(error, "id3 write failed: File too large (os error 27)");
  EXPECT_EQ(read_bytes(path), original);
}

}  // namespace
