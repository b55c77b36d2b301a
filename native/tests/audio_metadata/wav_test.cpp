/*
 * Tags small WAV files, both hand-built and generated, and compares the result byte for byte with
 * the expected chunk sequence. The in-memory cases go through one helper that always writes title
 * "T", an empty artist and comment "C", so one precomputed INFO list ends their expected files. A
 * second helper also compares inodes, to tell a write into the file itself from a new file renamed
 * over it. The later tests ask sox, exiftool and mutagen what they read, then stop the writer
 * part-way, by a kill at a chosen system call or by a file-size limit, and check what is left on
 * disk.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/riff.h"
#include "test_support.h"

namespace {

using audio_test::chunk;
using audio_test::read_bytes;
using audio_test::riff;
using audio_test::u32le;
using audio_test::write_bytes;
using tarvel::audio_metadata::write_wav_info;

// The INFO list the writer appends for title "T", artist "" and comment "C", after the old lists'
// other fields.
std::string info_with(const std::string& other_fields) {
  // The 34 is 4 bytes of "INFO" plus three subchunks of 10 bytes. The empty artist still takes 10:
  // its size says 1, for the terminator alone, and the second zero byte is the pad, which the size
  // leaves out.
  return std::string("LIST") + u32le(static_cast<std::uint32_t>(34 + other_fields.size())) + "INFO" + other_fields +
         "INAM" + u32le(2) + std::string("T\0", 2) + "IART" + u32le(1) + std::string(2, '\0') + "ICMT" + u32le(2) +
         std::string("C\0", 2);
}
// 42 bytes in all: 8 of chunk header and the 34 it declares.
const std::string kInfo = info_with("");

// The contents are arbitrary bytes; the tests only need them to come back unchanged. This chunk
// takes 24 bytes.
const std::string kFmt = chunk("fmt ", std::string(16, '\x01'));
const std::string kData = chunk("data", "\x10\x20\x30\x40");

// The values written here must stay in step with info_with, which spells out the same title,
// artist and comment.
std::string tagged(const std::string& input) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.wav");
  write_bytes(path, input);
  const tarvel::Status status = write_wav_info(path, "T", "", "C");
  EXPECT_TRUE(status) << status.error();
  return read_bytes(path);
}

TEST(WavInfo, TwelveByteFileBecomesTheExactFiftyFourBytes) {
  // The declared size of 0x07070707 is wrong on purpose: it must be replaced, not added to. The
  // new one is 46, the 54 bytes of the file less the 8 of "RIFF" and the size field, and 54 is the
  // 12 byte header plus the 42 byte list.
  const std::string out = tagged(std::string("RIFF\x07\x07\x07\x07WAVE", 12));
  ASSERT_EQ(out.size(), 54u);
  EXPECT_EQ(out, "RIFF" + u32le(46) + "WAVE" + kInfo);
}

TEST(WavInfo, SubchunkSizeCountsTheTerminatorAndPadsToEven) {
  struct Case {
    std::string text;
    std::uint32_t size;
    std::size_t length;
  };
  // Length is the whole subchunk: 8 bytes of header, the text, its terminator and a pad where
  // needed. "ab" gives 8 + 3 = 11, padded to 12, while "abc" gives 8 + 4 = 12 and gets no pad. The
  // last text is three Cyrillic letters of two bytes each, so the size counts bytes, not
  // characters: 6 + 1 = 7.
  for (const Case& c : {Case{"", 1, 10}, Case{"ab", 3, 12}, Case{"abc", 4, 12},
                        Case{"\xD0\x9A\xD0\xB8\xD0\xBA", 7, 16}}) {
    // The byte already in the buffer makes the subchunk start at an odd offset. It shows that the
    // call appends, and that padding follows the subchunk's own size rather than the buffer's
    // length.
    std::string buffer = "x";
    tarvel::audio_metadata::push_info_subchunk(buffer, "INAM", c.text);
    std::string expected = "xINAM" + u32le(c.size) + c.text + '\0';
    // Adds the zero pad byte where there is one; for "abc" the string already has its 13 bytes and
    // nothing changes.
    expected.resize(1 + c.length, '\0');
    EXPECT_EQ(buffer, expected) << c.text;
  }
}

TEST(WavInfo, ChunkWalkCases) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string info_a = chunk("LIST", "INFO" + chunk("INAM", "old"));
  // Its artist is absent from the expected files although the new artist is empty: an empty value
  // still replaces the old field.
  const std::string info_b = chunk("LIST", "INFO" + chunk("IART", "older artist"));
  const std::string adtl = chunk("LIST", "adtl" + chunk("labl", "abcdef"));
  // A pad of 0x7f instead of the usual zero shows whether the pad was copied or written anew.
  const std::string odd_with_pad = chunk("odd ", "xyz", "\x7f");
  // Input on the left, expected file on the right, with the new list last except where the data
  // size is 0 and nothing but chunks or the end follows. In the case with other fields, the second
  // IPRD wins and takes its own later place, after IGNR; the old INAM goes because a new one is
  // written, and ICRD goes because it claims 99 bytes where 4 are left.
  const Case cases[] = {
      {"every INFO list goes, other chunks keep their order", riff(kFmt + info_a + kData + info_b),
       riff(kFmt + kData + kInfo)},
      {"a list of another type stays in place", riff(kFmt + adtl + kData), riff(kFmt + adtl + kData + kInfo)},
      {"a pad byte stays as it was", riff(kFmt + odd_with_pad + kData), riff(kFmt + odd_with_pad + kData + kInfo)},
      {"an odd INFO list goes with its pad", riff(kFmt + chunk("LIST", "INFOx") + kData), riff(kFmt + kData + kInfo)},
      {"a chunk running past the end gets the size it has", riff(kFmt + "data" + u32le(100) + "0123456789"),
       riff(kFmt + "data" + u32le(10) + "0123456789" + kInfo)},
      {"a placeholder size gets the size it has, and a pad byte", riff(kFmt + "data" + u32le(0xffffffff) + "012"),
       riff(kFmt + "data" + u32le(3) + "012" + '\0' + kInfo)},
      {"a data size of 0 before samples: the samples run to the end",
       riff(kFmt + "data" + u32le(0) + "\x10\x20\x30\x40\x50\x60"), riff(kFmt + "data" + u32le(6) + "\x10\x20\x30\x40\x50\x60" + kInfo)},
      // Readers take the size 0 for "to the end of the file": the list goes in front of it.
      {"a data size of 0 before chunks: the data is empty", riff(kFmt + "data" + u32le(0) + adtl + info_a),
       riff(kFmt + kInfo + "data" + u32le(0) + adtl)},
      {"a last data chunk of size 0", riff(kFmt + "data" + u32le(0)), riff(kFmt + kInfo + "data" + u32le(0))},
      {"a data chunk of size 0 with the list after it", riff(kFmt + "data" + u32le(0) + info_a),
       riff(kFmt + kInfo + "data" + u32le(0))},
      {"the old lists' other fields stay, a later one of an id replacing an earlier",
       riff(kFmt + chunk("LIST", "INFO" + chunk("IPRD", std::string("Album\0", 6)) + chunk("INAM", "old") +
                                     chunk("IGNR", std::string("Pop\0", 4))) +
            kData + chunk("LIST", "INFO" + chunk("IPRD", std::string("Later\0", 6)) + "ICRD" + u32le(99) + "2024")),
       riff(kFmt + kData + info_with(chunk("IGNR", std::string("Pop\0", 4)) + chunk("IPRD", std::string("Later\0", 6))))},
      {"stray bytes after the last chunk go", riff(kFmt + kData + "abc"), riff(kFmt + kData + kInfo)},
      {"the declared RIFF size plays no part", riff(kFmt + kData, 4), riff(kFmt + kData + kInfo)},
      {"a LIST in the last 8 to 11 bytes is no INFO list", riff(kFmt + "LIST" + u32le(2) + "IN"),
       riff(kFmt + "LIST" + u32le(2) + "IN" + kInfo)},
      {"a last odd chunk without its pad byte gets one", riff(kFmt + "odd " + u32le(3) + "xyz"),
       riff(kFmt + "odd " + u32le(3) + "xyz" + '\0' + kInfo)},
  };
  for (const Case& c : cases) EXPECT_EQ(tagged(c.input), c.expected) << c.name;
}

// The bytes a file is tagged to, and whether they were written into the file itself (its inode
// stays) or into a new file renamed over it.
struct Written {
  std::string bytes;
  // True when the inode is the same before and after the write.
  bool in_place = false;
};

Written tagged_on_disk(const std::string& input) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.wav");
  write_bytes(path, input);
  struct stat before {};
  struct stat after {};
  ::stat(path.c_str(), &before);
  const tarvel::Status status = write_wav_info(path, "T", "", "C");
  EXPECT_TRUE(status) << status.error();
  ::stat(path.c_str(), &after);
  // Neither road may leave a temporary file beside the tagged one.
  EXPECT_EQ(dir.entries(), 1u);
  // The inode tells the roads apart because a replacement is created while the old file still
  // exists, so the two cannot share a number.
  return {read_bytes(path), before.st_ino == after.st_ino};
}

// Where nothing but what follows the last kept chunk changes, the file is written in place;
// otherwise a new file is made. Both roads give the bytes of the walk.
TEST(WavInfo, BothRoadsWriteTheSameBytes) {
  const std::string adtl = chunk("LIST", "adtl" + chunk("labl", "abcdef"));
  const std::string odd_with_pad = chunk("odd ", "xyz", "\x7f");
  // What must survive in front of the tail: nothing, then 36, 62 and 48 bytes of chunks. The
  // failure messages give this length to show which base was in use.
  const std::string bases[] = {"", kFmt + kData, kFmt + adtl + kData, kFmt + odd_with_pad + kData};
  struct Tail {
    const char* name;
    std::string bytes;
    bool in_place;
  };
  // As long as kInfo, 42 bytes, but with other text, so the file's length and RIFF size stay the
  // same and only the list's content changes.
  const std::string same_size = std::string("LIST") + u32le(34) + "INFO" + "INAM" + u32le(2) + std::string("X\0", 2) +
                                "IART" + u32le(1) + std::string(2, '\0') + "ICMT" + u32le(2) + std::string("Y\0", 2);
  // The tails differ only in what follows the last kept chunk, yet two of them need a new file:
  // the list with a 70000 byte comment, and stray bytes that form no chunk. A list with a 300 byte
  // title is still handled in place, so the limit lies somewhere between those two.
  const Tail tails[] = {
      {"no INFO list", "", true},
      {"a shorter INFO list", chunk("LIST", "INFO" + chunk("INAM", "old")), true},
      {"an INFO list of the same size", same_size, true},
      {"a longer INFO list", chunk("LIST", "INFO" + chunk("INAM", std::string(300, 'o'))), true},
      {"two INFO lists", chunk("LIST", "INFO" + chunk("INAM", "a")) + chunk("LIST", "INFOx"), true},
      {"an INFO list too long to hold", chunk("LIST", "INFO" + chunk("ICMT", std::string(70000, 'c'))), false},
      {"stray bytes", "abc", false},
  };
  for (const std::string& base : bases) {
    for (const Tail& tail : tails) {
      const Written written = tagged_on_disk(riff(base + tail.bytes));
      // The expected bytes do not depend on the tail, so both roads must end in the same file.
      EXPECT_EQ(written.bytes, riff(base + kInfo)) << tail.name << " after " << base.size() << " bytes";
      EXPECT_EQ(written.in_place, tail.in_place) << tail.name << " after " << base.size() << " bytes";
    }
  }
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
    bool in_place;
  };
  // A list before the audio forces a new file, since removing it moves the chunks behind it, and
  // so does a missing pad byte. Wrong sizes do not: the data size of 100 becomes 10, and the RIFF
  // size of 4 becomes the right one, in the file itself.
  const Case cases[] = {
      {"an INFO list before the data", riff(kFmt + same_size + kData), riff(kFmt + kData + kInfo), false},
      {"a first chunk that is an INFO list", riff(same_size + kFmt + kData), riff(kFmt + kData + kInfo), false},
      {"a last odd chunk without its pad byte", riff(kFmt + "odd " + u32le(3) + "xyz"),
       riff(kFmt + "odd " + u32le(3) + "xyz" + '\0' + kInfo), false},
      {"a chunk running past the end", riff(kFmt + "data" + u32le(100) + "0123456789"),
       riff(kFmt + "data" + u32le(10) + "0123456789" + kInfo), true},
      {"an INFO list with other fields at the end",
       riff(kFmt + kData + chunk("LIST", "INFO" + chunk("ISFT", std::string("Lavf\0", 5)) + chunk("INAM", "old"))),
       riff(kFmt + kData + info_with(chunk("ISFT", std::string("Lavf\0", 5)))), true},
      {"a wrong RIFF size", riff(kFmt + kData + same_size, 4), riff(kFmt + kData + kInfo), true},
  };
  for (const Case& c : cases) {
    const Written written = tagged_on_disk(c.input);
    EXPECT_EQ(written.bytes, c.expected) << c.name;
    EXPECT_EQ(written.in_place, c.in_place) << c.name;
  }
}

TEST(WavInfo, RefusesWhatIsNotRiffWaveAndKeepsItsBytes) {
  audio_test::TempDir dir;
  const std::string path = dir.file("x.wav");
  // In order: an empty file, a header one byte short of 12, and two full-length headers with
  // another id than "RIFF". The explicit lengths are needed because a zero byte would otherwise
  // end the literal early.
  for (const std::string input : {std::string(), std::string("RIFF\0\0\0\0WAV", 11),
                                  std::string("RIFX\0\0\0\x04WAVE", 12), std::string("RF64\xff\xff\xff\xffWAVE", 12)}) {
    write_bytes(path, input);
    const tarvel::Status status = write_wav_info(path, "T", "A", "C");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "not a valid RIFF/WAVE file");
    EXPECT_EQ(read_bytes(path), input);
  }
}

TEST(WavInfo, RiffSizeMustFitThirtyTwoBits) {
  // The argument is the length of the whole file and the result leaves out the first 8 bytes:
  // 4294967303 - 8 is 4294967295, the largest 32-bit value. One byte more has no valid size.
  // Calling the function directly spares the test a 4 GiB file.
  EXPECT_EQ(tarvel::audio_metadata::container_size(4294967303ull), 4294967295u);
  EXPECT_EQ(tarvel::audio_metadata::container_size(4294967304ull), std::nullopt);
}

// The data chunk's bytes of a RIFF file.
std::string data_chunk(const std::string& file) {
  for (const auto& c : tarvel::audio_metadata::walk_chunks(file, tarvel::audio_metadata::Endian::Little)) {
    // The slice starts at the chunk's header, so it holds "data", the size and the samples, but
    // not a pad byte. The first data chunk wins.
    if (std::string(c.id.data(), 4) == "data") return file.substr(c.pos, c.end - c.pos);
  }
  // Without a data chunk the answer is empty, so callers that compare two results should also
  // check that one is not empty.
  return {};
}

TEST(WavInfo, RealFileKeepsItsAudioTagsIdempotentlyAndReadsBackElsewhere) {
  audio_test::TempDir dir;
  const std::string path = dir.file("tone.wav");
  const std::string original = audio_test::copy_fixture("tone.wav", path);
  const std::string title = "\xD0\x9A\xD0\xB8\xD0\xBA 808";  // Кик 808
  ASSERT_TRUE(write_wav_info(path, title, "Pack", "Downloaded from x/1"));
  const std::string once = read_bytes(path);
  ASSERT_TRUE(write_wav_info(path, title, "Pack", "Downloaded from x/1"));
  // The second write must find its own list and replace it with an identical one, not append
  // another.
  EXPECT_EQ(read_bytes(path), once);
  EXPECT_EQ(data_chunk(once), data_chunk(original));
  // Two files without a data chunk would pass the comparison above.
  EXPECT_FALSE(data_chunk(once).empty());

  // With -s3 exiftool prints bare values, one per line. The charset option makes it read the INFO
  // text as UTF-8, which the Cyrillic title needs.
  const std::string fields = audio_test::run(
      "exiftool -charset RIFF=UTF8 -s3 -RIFF:Title -RIFF:Artist -RIFF:Comment " + audio_test::quoted(path));
  EXPECT_EQ(fields, title + "\nPack\nDownloaded from x/1\n");
}

// The samples sox decodes from a WAV file, as raw bytes.
std::string decoded(const std::string& path) {
  return audio_test::run("sox -V1 -t wav " + audio_test::quoted(path) + " -t raw - 2>/dev/null");
}

// WAV files as other programs write them: with an INFO list of their own before the audio, with
// sizes they could not go back to fill in (a pipe), cut off. Each keeps the samples it holds and
// shows the new tags and its other fields to other readers, and a second tagging changes nothing.
TEST(WavInfo, FilesOfOtherWritersKeepTheirSamplesAndShowTheirTags) {
  const std::string tone = read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/tone.wav");
  const std::string sox_pipe = read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/pipe.wav");
  // The offsets below rest on this layout: 12 bytes of RIFF header, 24 of fmt, 8 of data header,
  // samples from byte 44.
  ASSERT_EQ(tone.substr(36, 4), "data");  // sox writes fmt, then data
  const std::string samples = tone.substr(44);
  // Software and genre must survive the tagging; the old title must give way to the new one.
  const std::string own_info = chunk("LIST", "INFO" + chunk("ISFT", std::string("Lavf59\0", 7)) +
                                                 chunk("IGNR", std::string("Pop\0", 4)) + chunk("INAM", std::string("Old\0", 4)));
  // Builds a file whose two declared sizes are free to be wrong, then drops `cut` bytes from its
  // end without adjusting either size.
  const auto written = [&](std::uint32_t riff_size, std::uint32_t data_size, std::size_t cut) {
    const std::string body = tone.substr(12, 24) + own_info + "data" + u32le(data_size) + samples;
    return ("RIFF" + u32le(riff_size) + "WAVE" + body).substr(0, 12 + body.size() - cut);
  };
  const auto size = static_cast<std::uint32_t>(samples.size());
  struct Case {
    const char* name;
    std::string input;
    std::string samples;  // what the file holds
    bool own_fields;
  };
  // The honest RIFF size is 4 for "WAVE", 24 for fmt, the list, 8 for the data header and the
  // samples. The cut-off file keeps that size and the full data size while holding 1001 bytes
  // less, so both run past its end.
  const Case cases[] = {
      {"its own INFO list before the data", written(4 + 24 + own_info.size() + 8 + size, size, 0), samples, true},
      {"sizes left at 0xFFFFFFFF", written(0xffffffff, 0xffffffff, 0), samples, true},
      {"sizes left at 0", written(0, 0, 0), samples, true},
      {"cut off, an odd number of bytes held", written(4 + 24 + own_info.size() + 8 + size, size, 1001),
       samples.substr(0, samples.size() - 1001), true},
      {"written by sox to a pipe", sox_pipe, sox_pipe.substr(44), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio_test::TempDir dir;
    const std::string path = dir.file("x.wav");
    write_bytes(path, c.input);
    ASSERT_TRUE(write_wav_info(path, "New title", "Pack", "Downloaded from x/1"));
    const std::string once = read_bytes(path);
    // A trailing odd byte is half a sample that sox does not give out, so the count is rounded
    // down to even: 5 bytes would count as 4.
    EXPECT_EQ(decoded(path), c.samples.substr(0, c.samples.size() & ~std::size_t{1}));  // whole 16-bit samples
    // The chunk itself keeps that odd byte, and its declared size is the exact number of bytes
    // held.
    EXPECT_EQ(data_chunk(once), "data" + u32le(static_cast<std::uint32_t>(c.samples.size())) + c.samples);
    // exiftool prints no line for a tag that is absent, so the sox file, which has no list of its
    // own, yields three lines instead of five.
    EXPECT_EQ(audio_test::run("exiftool -s3 -RIFF:Title -RIFF:Artist -RIFF:Comment -RIFF:Software -RIFF:Genre " +
                              audio_test::quoted(path)),
              std::string("New title\nPack\nDownloaded from x/1\n") + (c.own_fields ? "Lavf59\nPop\n" : ""));
    ASSERT_TRUE(write_wav_info(path, "New title", "Pack", "Downloaded from x/1"));
    EXPECT_EQ(read_bytes(path), once);
  }
}

// What readers of other makers find in a WAV file: its length as mutagen reads it and its title
// as exiftool reads it, or their complaints.
std::string outside_reading(const std::string& path) {
  // Error output is merged into the answer, so a complaint from either reader makes the comparison
  // with the expected text fail.
  return audio_test::run(
      "/usr/bin/python3 -c 'import sys, mutagen.wave; print(round(mutagen.wave.WAVE(sys.argv[1]).info.length, 3))' " +
      audio_test::quoted(path) + " 2>&1; exiftool -s3 -RIFF:Title " + audio_test::quoted(path) + " 2>&1");
}

// The tag command killed as it enters one of the system calls of its road in place (strace
// stops the process there before the call runs): the audio bytes are untouched and other
// readers find the old tag or the new one.
TEST(WavInfo, KilledBetweenItsWritesInPlaceLeavesTheOldTagOrTheNew) {
  if (audio_test::run("command -v strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::string old_title;  // "" for an untagged file
    std::string new_title;
    const char* call;
    int nth;
    // Which title the outside readers must find after the kill.
    bool reads_new;
  };
  // The cases fix the order of the writes. A growing list has the RIFF size written first and the
  // list second, so the old tag is read until the second write lands. A list of equal or smaller
  // size goes first, then the RIFF size, then the cut of the file, so the new tag is read once the
  // first write is done. "Old" to "A longer new title" grows the title's padded text from 4 to 20
  // bytes; artist and comment stay the same.
  const Case cases[] = {
      {"untagged, before the size", "", "New title", "pwrite64", 1, false},
      {"untagged, before the list", "", "New title", "pwrite64", 2, false},
      {"growing, before the size", "Old", "A longer new title", "pwrite64", 1, false},
      {"growing, before the list", "Old", "A longer new title", "pwrite64", 2, false},
      {"same size, before the list", "Old title", "New title", "pwrite64", 1, false},
      {"same size, before the size", "Old title", "New title", "pwrite64", 2, true},
      {"shrinking, before the list", "A much longer old title", "New", "pwrite64", 1, false},
      {"shrinking, before the size", "A much longer old title", "New", "pwrite64", 2, true},
      {"shrinking, before the cut", "A much longer old title", "New", "ftruncate", 1, true},
  };
  for (const Case& c : cases) {
    audio_test::TempDir dir;
    const std::string path = dir.file("a.wav");
    audio_test::copy_fixture("tone.wav", path);
    // Artist and id match those given to the program below, so only the title changes the size of
    // the list.
    if (!c.old_title.empty()) ASSERT_TRUE(tarvel::audio_metadata::write_audio_metadata(path, c.old_title, "Artist", "7"));
    const std::string old_bytes = read_bytes(path);
    const std::string title = c.reads_new ? c.new_title : c.old_title;

    // The injection hits the nth call of that name, so with 2 the first write has already been
    // made. The exec puts strace in the shell's place, which lets its own end show in the status.
    const int status = std::system(("exec strace -f -qq -o /dev/null -e inject=" + std::string(c.call) +
                                    ":error=EIO:signal=KILL:when=" + std::to_string(c.nth) + " " TAG_FILE_PROGRAM " " +
                                    audio_test::quoted(c.new_title) + " Artist 7 " + audio_test::quoted(path))
                                       .c_str());
    // The kill may show as the signal itself or as a shell's exit code for it, 128 + 9 = 137.
    const bool killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
    EXPECT_TRUE(killed) << c.name << ": the call was never made";
    EXPECT_EQ(data_chunk(read_bytes(path)), data_chunk(old_bytes)) << c.name;
    // The tone lasts half a second; an untagged file adds no title line after it.
    EXPECT_EQ(outside_reading(path), "0.5\n" + (title.empty() ? "" : title + "\n")) << c.name;
    EXPECT_EQ(dir.entries(), 1u) << c.name;
  }
}

// A device that takes no more than a limit: a failure part-way through either road leaves the old
// bytes and no other file.
TEST(WavInfo, FailedWriteLeavesTheOldFile) {
  struct Case {
    const char* fixture;
    std::uint64_t extra;  // bytes the file may grow by
  };
  // With 0 extra bytes tone.wav cannot grow at all; with 5 the start of the list may fit before
  // the rest is refused, which leaves a partial write to undo. The info-first file takes the other
  // road, where the new file is the one that hits the limit.
  for (const Case& c : {Case{"tone.wav", 0}, Case{"tone.wav", 5}, Case{"info-first.wav", 0}}) {
    audio_test::TempDir dir;
    const std::string path = dir.file("tone.wav");
    const std::string original = audio_test::copy_fixture(c.fixture, path);
    const std::string error = audio_test::run_with_file_size_limit(
        original.size() + c.extra, [&] { return write_wav_info(path, "A title longer than before", "A", "C"); });
    EXPECT_EQ(error, "write wav failed: File too large (os error 27)") << c.fixture << " +" << c.extra;
    // In place, the RIFF size is written before a growing list, so getting the original back means
    // that the size and any bytes added at the end were both restored.
    EXPECT_EQ(read_bytes(path), original) << c.fixture << " +" << c.extra;
    EXPECT_EQ(dir.entries(), 1u) << c.fixture << " +" << c.extra;
  }
}

}  // namespace
