#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "audio_metadata/audio_metadata.h"
#include "common/log.h"
#include "platform/recording_file_calls.h"
#include "platform/temp_files.h"
#include "tarvel/build_settings.h"
#include "test_support.h"

namespace {

using tarvel::audio_metadata::lowercase_extension;
using tarvel::audio_metadata::tag_comment;
using tarvel::audio_metadata::write_audio_metadata;

struct ExtensionCase {
  const char* path;
  const char* extension;
};

class Extension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(Extension, ComesFromTheLastComponentLowerCased) {
  EXPECT_EQ(lowercase_extension(GetParam().path), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Extension,
    testing::Values(ExtensionCase{"C:\\Samples\\Pack\\Kick.MP3", "mp3"}, ExtensionCase{"loop.Wav", "wav"},
                    ExtensionCase{"/x/a.tar.flac", "flac"}, ExtensionCase{"C:\\Samples\\Drum.Kit\\kick", ""},
                    ExtensionCase{"dir.d/kick", ""}, ExtensionCase{"/x/.mp3", ""}, ExtensionCase{"kick.", ""},
                    ExtensionCase{"a/..", ""}, ExtensionCase{"..mp3", "mp3"}, ExtensionCase{"x.AIFF", "aiff"},
                    // Full Unicode mapping: one code point may become two, and a final sigma is
                    // lowered as such.
                    ExtensionCase{"x.\xC3\x80" "B", "\xC3\xA0" "b"}, ExtensionCase{"x.\xC4\xB0", "i\xCC\x87"},
                    ExtensionCase{"x.\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"}));

TEST(TagComment, IsThePageAddressOfTheSampleUnescaped) {
  const std::string base = "Downloaded from " + std::string(tarvel::settings::kSamplePageBaseUrl);
  EXPECT_EQ(base.substr(base.size() - 8), "/sample/");
  EXPECT_EQ(tag_comment("42"), base + "42");
  EXPECT_EQ(tag_comment(""), base);
  EXPECT_EQ(tag_comment("a b/c"), base + "a b/c");
}

class Command : public testing::Test {
 protected:
  void SetUp() override {
    tarvel::log::set_sink([this](tarvel::log::Level level, std::string_view line) {
      EXPECT_EQ(level, tarvel::log::Level::Info);
      lines.emplace_back(line);
    });
  }
  void TearDown() override { tarvel::log::set_sink(nullptr); }
  std::vector<std::string> lines;
  audio_test::TempDir dir;
};

TEST_F(Command, SkipsOtherFormatsWithALineAndWithoutOpeningTheFile) {
  // None of these files exist: a skipped file is never opened.
  const std::string ogg = dir.file("x.ogg");
  ASSERT_TRUE(write_audio_metadata(ogg, "t", "a", "1"));
  for (const char* name : {"x.m4a", "x.AIFF", "kick", "kick.", ".mp3"}) {
    ASSERT_TRUE(write_audio_metadata(dir.file(name), "t", "a", "1")) << name;
  }
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("[audio_metadata] ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(ogg)) << lines[0];
  const std::vector<std::string> skipped(lines.begin() + 1, lines.end());
  const std::string prefix = "[audio_metadata] skipping unsupported format: ";
  EXPECT_EQ(skipped, (std::vector<std::string>{prefix + "m4a", prefix + "aiff", prefix, prefix, prefix}));
  EXPECT_EQ(dir.entries(), 0u);
}

TEST_F(Command, MissingFilesFailWithTheChosenWritersReadFailure) {
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    const char* name;
    std::string error;
  };
  for (const Case& c : {Case{"a.Mp3", "id3 write failed: " + missing}, Case{"a.WAV", "read wav failed: " + missing},
                        Case{"a.flac", "read flac failed: " + missing}}) {
    const tarvel::Status status = write_audio_metadata(dir.file(c.name), "t", "a", "1");
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error);
  }
  EXPECT_EQ(dir.entries(), 0u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Command, FoldersFailWithTheSystemsCause) {
  const std::string folder = "Is a directory (os error 21)";
  struct Case {
    const char* name;
    std::string error;
  };
  for (const Case& c : {Case{"d.mp3", "id3 write failed: " + folder}, Case{"d.wav", "read wav failed: " + folder},
                        Case{"d.flac", "read flac failed: " + folder}}) {
    audio_test::fs::create_directory(dir.file(c.name));
    const tarvel::Status status = write_audio_metadata(dir.file(c.name), "t", "a", "1");
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error);
  }
}

TEST_F(Command, ChoosesByNameNotContent) {
  const std::string path = dir.file("mislabelled.wav");
  const std::string mp3 = audio_test::copy_fixture("tone.mp3", path);
  const tarvel::Status status = write_audio_metadata(path, "t", "a", "1");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "not a valid RIFF/WAVE file");
  EXPECT_EQ(audio_test::read_bytes(path), mp3);
}

TEST_F(Command, WritesTheCommentWithTheSampleIdIntoEachFormat) {
  const std::pair<const char*, const char*> files[] = {
      {"tone.wav", "a.Wav"}, {"tone.mp3", "a.MP3"}, {"tone.flac", "a.flac"}};
  for (const auto& [fixture, name] : files) {
    const std::string path = dir.file(name);
    audio_test::copy_fixture(fixture, path);
    ASSERT_TRUE(write_audio_metadata(path, "", "", "id 7/x")) << name;
    EXPECT_NE(audio_test::read_bytes(path).find(tag_comment("id 7/x")), std::string::npos) << name;
  }
}

// Through a symbolic link the file it points at is tagged, and the link stays a link.
TEST_F(Command, TagsTheFileALinkPointsAt) {
  const std::pair<const char*, const char*> files[] = {
      {"tone.wav", "a.wav"}, {"tone.mp3", "a.mp3"}, {"tone.flac", "a.flac"}};
  std::filesystem::create_directory(dir.file("real"));
  for (const auto& [fixture, name] : files) {
    SCOPED_TRACE(name);
    const std::string real = dir.file("real/" + std::string(name));
    const std::string link = dir.file(name);
    audio_test::copy_fixture(fixture, real);
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(write_audio_metadata(link, "", "", "linked"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(audio_test::read_bytes(real).find(tag_comment("linked")), std::string::npos);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")),
                          std::filesystem::directory_iterator()), 3);
}

// A link that leads out of the folders writes may reach is refused on every road, in place or not,
// and what it points at stays as it was.
TEST_F(Command, LinksOutOfTheWriteScopeAreRefused) {
  const std::string outside = dir.file("outside");
  std::filesystem::create_directory(outside);
  tarvel::platform::set_write_scope([&](const std::filesystem::path& path) { return path.parent_path() != outside; });
  for (const auto& [fixture, name, prefix] : {std::tuple{"tone.wav", "a.wav", "write wav failed: "},
                                              std::tuple{"info-first.wav", "b.wav", "write wav failed: "},
                                              std::tuple{"tone.mp3", "a.mp3", "id3 write failed: "},
                                              std::tuple{"tone.flac", "a.flac", "write flac failed: "}}) {
    SCOPED_TRACE(name);
    const std::string real = outside + "/" + name;
    const std::string bytes = audio_test::copy_fixture(fixture, real);
    std::filesystem::create_symlink(real, dir.file(name));
    const tarvel::Status status = write_audio_metadata(dir.file(name), "T", "A", "1");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::string(prefix) + "Permission denied (os error 13)");
    EXPECT_EQ(audio_test::read_bytes(real), bytes);
  }
  tarvel::platform::set_write_scope(nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 4);
}

// The system would end a path at a NUL and tag another file: such a path is refused unopened.
TEST_F(Command, PathsHoldingANulAreRefused) {
  const std::string wav = dir.file("a.wav");
  const std::string bytes = audio_test::copy_fixture("tone.wav", wav);
  const std::pair<std::string, std::string> cases[] = {
      {wav + std::string("\0.mp3", 5), "id3 write failed: "},
      {wav + std::string("\0.wav", 5), "read wav failed: "},
      {wav + std::string("\0.flac", 6), "read flac failed: "},
  };
  for (const auto& [path, prefix] : cases) {
    const tarvel::Status status = write_audio_metadata(path, "t", "a", "1");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), prefix + "file name contained an unexpected NUL byte");
  }
  EXPECT_EQ(audio_test::read_bytes(wav), bytes);
}

// The audio bytes of the big files: the writers never look at them.
const std::string& big_audio() {
  static const std::string audio = [] {
    std::string bytes(24 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    return bytes;
  }();
  return audio;
}

// Big files of each format, named by their extension; the MP3, FLAC (it has no padding to write
// in place) and "info-first" WAV files have their tag writes move the audio into a new file, the
// plain WAV file is tagged in place.
std::string big_file(const std::string& name) {
  const std::string extension = name.substr(name.rfind('.') + 1);
  const std::string& audio = big_audio();
  if (extension == "flac") {
    audio_test::TempDir dir;
    const std::string path = dir.file("x.flac");
    audio_test::copy_fixture("tone.flac", path);
    audio_test::run("metaflac --remove --block-type=PADDING --dont-use-padding " + audio_test::quoted(path));
    const std::string flac = audio_test::read_bytes(path);
    std::size_t metadata_end = 4;
    for (bool last = false; !last && metadata_end + 4 <= flac.size();) {
      const auto* header = reinterpret_cast<const unsigned char*>(flac.data() + metadata_end);
      last = header[0] & 0x80;
      metadata_end += 4 + ((header[1] << 16) | (header[2] << 8) | header[3]);
    }
    return flac.substr(0, metadata_end) + audio;
  }
  if (extension == "wav") {
    const std::string fmt = "fmt " + audio_test::u32le(16) + std::string("\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16);
    const std::string data = "data" + audio_test::u32le(static_cast<std::uint32_t>(audio.size())) + audio;
    const std::string info = name.starts_with("info-first") ? "LIST" + audio_test::u32le(4) + "INFO" : "";
    return "RIFF" + audio_test::u32le(static_cast<std::uint32_t>(4 + fmt.size() + info.size() + data.size())) + "WAVE" +
           fmt + info + data;
  }
  return "\xff\xfb\x90\x44" + audio;
}

class KilledTagWrite : public testing::TestWithParam<std::string> {};

// Killed while it writes, the tag command leaves the old file whole (or the new one, when it was
// done first), and what it left goes at the next start.
TEST_P(KilledTagWrite, LeavesTheOldFileOrTheNewAndNoLeftoverAfterTheNext) {
  const std::string name = GetParam();
  audio_test::TempDir done_dir;
  const std::string old_bytes = big_file(GetParam());
  audio_test::write_bytes(done_dir.file(name), old_bytes);
  ASSERT_TRUE(write_audio_metadata(done_dir.file(name), "T", "A", "1"));
  const std::string new_bytes = audio_test::read_bytes(done_dir.file(name));

  audio_test::TempDir dir;
  const std::string path = dir.file(name);
  audio_test::write_bytes(path, old_bytes);
  // The program's record of the folders it writes in, kept beside the file's folder.
  const std::string record = done_dir.file("temp_folders");
  const pid_t child = ::fork();
  if (child == 0) {
    tarvel::platform::start_temp_record(record);
    (void)write_audio_metadata(path, "T", "A", "1");
    ::_exit(0);
  }
  // Killed once the new file has begun, or after the end when the write was quicker.
  int status = 0;
  while (dir.entries() < 2 && ::waitpid(child, &status, WNOHANG) == 0) std::this_thread::yield();
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  const std::string after_kill = audio_test::read_bytes(path);
  EXPECT_TRUE(after_kill == old_bytes || after_kill == new_bytes);

  // What the next start sweeps: the folder is in the record.
  tarvel::platform::start_temp_record(record);
  EXPECT_EQ(dir.entries(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, KilledTagWrite, testing::Values("a.mp3", "a.wav", "a.flac", "info-first.wav"));

class BigFile : public testing::TestWithParam<std::string> {};

// The audio goes from the old file to the new one by the kernel's copy: memory stays small
// whatever the file's size, and the audio bytes arrive unchanged.
TEST_P(BigFile, IsTaggedInBoundedMemoryWithItsAudioUnchanged) {
  audio_test::TempDir dir;
  const std::string path = dir.file("a." + GetParam());
  audio_test::write_bytes(path, big_file("a." + GetParam()));
  const audio_test::ChildWrite written =
      audio_test::run_in_child([] {}, [&] { return write_audio_metadata(path, "T", "A", "1"); });
  EXPECT_EQ(written.error, "");
  EXPECT_LT(written.peak_growth_kib, 4 << 10) << "a 24 MiB file";
  const std::string tagged = audio_test::read_bytes(path);
  EXPECT_NE(tagged.find(big_audio()), std::string::npos);
  EXPECT_LT(tagged.size(), big_audio().size() + 4096);
  EXPECT_EQ(dir.entries(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, BigFile, testing::Values("mp3", "wav", "flac"));

struct RenamedFile {
  std::string fixture;
  std::string name;
  std::string prepare;  // a shell command run on the copy first ("" for none)
};

class FlushedBeforeRename : public testing::TestWithParam<RenamedFile> {};

// Every road that renames a new file over the old one flushes it to disk first: renamed unflushed,
// a power cut may leave the name on an empty file.
TEST_P(FlushedBeforeRename, WhenTheTagWriteMakesANewFile) {
  if (audio_test::run("command -v strace").empty()) GTEST_SKIP() << "strace is not installed";
  audio_test::TempDir dir;
  const std::string path = dir.file(GetParam().name);
  audio_test::copy_fixture(GetParam().fixture, path);
  if (!GetParam().prepare.empty()) audio_test::run(GetParam().prepare + " " + audio_test::quoted(path));
  const std::string trace = dir.file("trace");
  audio_test::run("strace -f -qq -o " + audio_test::quoted(trace) +
                  " -e trace=fsync,fdatasync,rename,renameat,renameat2 " TAG_FILE_PROGRAM
                  " 'A title long enough to change the tag size' Artist 7 " + audio_test::quoted(path));
  const std::string calls = audio_test::read_bytes(trace);
  const auto rename = calls.find("rename");
  ASSERT_NE(rename, std::string::npos) << calls;
  const auto flush = calls.find("sync(");
  EXPECT_LT(flush, rename) << calls;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FlushedBeforeRename,
    testing::Values(RenamedFile{"tone.mp3", "plain.mp3", ""}, RenamedFile{"tagged-v23.mp3", "tagged.mp3", ""},
                    RenamedFile{"info-first.wav", "a.wav", ""}, RenamedFile{"tone.flac", "unpadded.flac",
                                                                      "metaflac --remove --block-type=PADDING --dont-use-padding"}),
    [](const auto& info) { return info.param.name.substr(0, info.param.name.find('.')) + "_" +
                                  info.param.name.substr(info.param.name.find('.') + 1); });

// The roads of the three writers: in place where the new tag fits, into a new file otherwise.
struct Road {
  std::string label;
  std::string fixture;
  std::string name;
  std::string prepare;  // a shell command run on the copy first ("" for none)
  bool in_place;
  std::string refusal;  // the writer's prefix for a file it may not write
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.label; }

const Road kRoads[] = {
    {"wav_in_place", "tone.wav", "a.wav", "", true, "write wav failed: "},
    {"wav_new_file", "info-first.wav", "a.wav", "", false, "write wav failed: "},
    // Tagged once with the values the test writes: the tag keeps its size.
    {"mp3_in_place", "tone.mp3", "a.mp3", TAG_FILE_PROGRAM " T A 1", true, "id3 write failed: "},
    {"mp3_new_file", "tone.mp3", "a.mp3", "", false, "id3 write failed: "},
    {"flac_padded", "tone.flac", "a.flac", "", true, "write flac failed: "},
    {"flac_unpadded", "tone.flac", "a.flac", "metaflac --remove --block-type=PADDING --dont-use-padding", false,
     "write flac failed: "},
};

// The road's file in `folder`, prepared; answers its path.
std::string prepared(const Road& road, const std::string& folder) {
  const std::string path = folder + "/" + road.name;
  audio_test::copy_fixture(road.fixture, path);
  if (!road.prepare.empty()) audio_test::run(road.prepare + " " + audio_test::quoted(path));
  return path;
}

audio_test::fs::perms read_only() {
  using audio_test::fs::perms;
  return perms::owner_read | perms::group_read | perms::others_read;
}

class WriteProtection : public testing::TestWithParam<Road> {
 protected:
  audio_test::TempDir dir;
};

// A file the user made read-only is never replaced nor written, by name or through a link, also
// where the process's own rights (root's) would let it: every road answers the system's refusal
// and leaves the file and its folder as they were.
TEST_P(WriteProtection, ReadOnlyFilesStayAsTheyAre) {
  for (const bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "through a link" : "by name");
    const std::string folder = dir.file(through_link ? "linked" : "named");
    audio_test::fs::create_directory(folder);
    const std::string path = prepared(GetParam(), folder);
    const std::string bytes = audio_test::read_bytes(path);
    audio_test::fs::permissions(path, read_only());
    const std::string link = dir.file("link-" + GetParam().name);
    if (through_link) audio_test::fs::create_symlink(path, link);

    const tarvel::Status status = write_audio_metadata(through_link ? link : path, "T", "A", "1");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), GetParam().refusal + "Permission denied (os error 13)");
    EXPECT_EQ(audio_test::read_bytes(path), bytes);
    EXPECT_EQ(audio_test::fs::status(path).permissions(), read_only());
    EXPECT_EQ(std::distance(audio_test::fs::directory_iterator(folder), audio_test::fs::directory_iterator()), 1);
    if (through_link) EXPECT_TRUE(audio_test::fs::is_symlink(link));
  }
}

// The other way round: a writable file in a folder that is read-only is tagged on each road that
// writes the tag in the file itself (the file stays the same file).
TEST(WriteProtectionInPlace, WritableFilesInReadOnlyFoldersAreTagged) {
  for (const Road& road : kRoads) {
    if (!road.in_place) continue;
    SCOPED_TRACE(road.label);
    audio_test::TempDir dir;
    const std::string folder = dir.file("folder");
    audio_test::fs::create_directory(folder);
    const std::string path = prepared(road, folder);
    const auto inode = [&] {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t before = inode();
    audio_test::fs::permissions(folder, audio_test::fs::perms::owner_read | audio_test::fs::perms::owner_exec);
    const tarvel::Status status = write_audio_metadata(path, "T", "A", "1");
    audio_test::fs::permissions(folder, audio_test::fs::perms::owner_all);
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(audio_test::read_bytes(path).find(tag_comment("1")), std::string::npos);
    EXPECT_EQ(inode(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, WriteProtection, testing::ValuesIn(kRoads),
                         [](const auto& info) { return info.param.label; });

class OnTheDisk : public testing::TestWithParam<Road> {};

// A tag write answers only once what it wrote is on the disk: in place, the file's data is flushed
// after its last write; into a new file, that file's data before the rename and the folder after.
TEST_P(OnTheDisk, BeforeTheWriteAnswers) {
  audio_test::TempDir dir;
  const std::string folder = dir.file("folder");
  audio_test::fs::create_directory(folder);
  const std::string path = prepared(GetParam(), folder);
  tarvel::testing::RecordingFileCalls calls;
  ASSERT_TRUE(write_audio_metadata(path, "T", "A", "1"));
  const std::string name = GetParam().name;
  if (GetParam().in_place) {
    const std::vector<std::string> events = calls.events_of(name);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "write " + name);
    EXPECT_EQ(calls.events().back(), "datasync " + name);
    EXPECT_TRUE(calls.replacement_events("folder").empty());
  } else {
    EXPECT_EQ(calls.replacement_events("folder"), tarvel::testing::replacement_steps(name, "folder"));
  }
  EXPECT_NE(audio_test::read_bytes(path).find(tag_comment("1")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Roads, OnTheDisk, testing::ValuesIn(kRoads), [](const auto& info) { return info.param.label; });

// A pipe under an audio file's name answers an error at once, for every format, and stays a pipe.
TEST_F(Command, PipesAnswerAtOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"p.mp3", "id3 write failed: "}, {"p.wav", "read wav failed: "}, {"p.flac", "read flac failed: "}};
  for (const auto& [name, prefix] : cases) {
    const std::string path = dir.file(name);
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    const tarvel::Status status = write_audio_metadata(path, "t", "a", "1");
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error(), std::string(prefix) + "Illegal seek (os error 29)");
    EXPECT_TRUE(audio_test::fs::is_fifo(path)) << name;
  }
}

}  // namespace

