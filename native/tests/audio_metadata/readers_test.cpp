// Files shaped as other programs leave them, tagged and then read by the readers of other makers:
// each reader sees the new title, artist and comment and keeps every other field it saw before,
// the decoded audio is the same, and a second tagging gives the bytes of the first.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_metadata/audio_metadata.h"
#include "test_support.h"

namespace {

using audio_test::chunk;
using audio_test::frame24;
using audio_test::quoted;
using audio_test::read_bytes;
using audio_test::riff;
using audio_test::run;
using audio_test::tag;
using audio_test::u32le;

// The three values differ from one another because the test gathers the shown values in a set and
// expects three of them.
const std::string kTitle = "New title";
const std::string kArtist = "New artist";
const std::string kComment = "New comment";

std::string fixture(const std::string& name) { return read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/" + name); }

// The leading byte 3 marks the text as UTF-8 in an ID3v2.4 text frame. It counts as content, so
// "2019" makes a frame of 10 + 1 + 4 = 15 bytes.
std::string text_frame(const std::string& id, const std::string& text) { return frame24(id, "\x03" + text); }

// An ID3v2.4 tag with an old title and artist and fields the new tags must not lose.
std::string old_id3(std::size_t padding = 0) {
  // The six frames take 103 bytes. The size field counts the padding too but not the 10-byte
  // header: with 256 bytes of padding it says 359 and the whole tag is 369 bytes long.
  return tag(4, text_frame("TIT2", "Old title") + text_frame("TPE1", "Old artist") + text_frame("TALB", "Album") +
                    text_frame("TDRC", "2019") + text_frame("TCON", "Techno") + text_frame("TBPM", "120"),
             padding);
}

// An ID3v1.1 tag: title, artist, album, year, comment, track 3, genre 18 (Techno).
std::string old_id3v1() {
  // ID3v1 fields have fixed widths, so text is filled up with zero bytes, or cut where it is
  // longer.
  const auto field = [](std::string text, std::size_t width) {
    text.resize(width, '\0');
    return text;
  };
  // The parts add up to the fixed 128 bytes: 3 + 30 + 30 + 30 + 4 + 28 + 3. The zero byte before
  // the track number is what marks version 1.1, and the explicit length 3 keeps the string from
  // ending at it.
  return "TAG" + field("Old title", 30) + field("Old artist", 30) + field("Album", 30) + "2019" +
         field("Old comment", 28) + std::string("\0\x03\x12", 3);
}

// tone.wav's fmt chunk, its data chunk.
std::string wav_fmt() { return fixture("tone.wav").substr(12, 24); }
// Both offsets rely on the fixture's layout: 12 bytes of RIFF header, then a fmt chunk of 8 + 16
// bytes, then the data chunk at 36. A fixture with a longer fmt chunk or another chunk before the
// data would need other numbers.
std::string wav_data() { return fixture("tone.wav").substr(36); }

// tone.flac with its comment block holding `fields`, behind `prefix`.
std::string flac_with(const std::vector<std::string>& fields, const std::string& prefix = "") {
  // Only a comment block that the fixture already has is replaced, none is added. build() works
  // out the block lengths and the last-block flag anew, so the new content may have another size.
  audio_test::Flac flac = audio_test::parse(fixture("tone.flac"));
  flac.prefix = prefix;
  for (audio_test::Block& block : flac.blocks) {
    if (block.type == 4) block.content = audio_test::comment_block("reference libFLAC", fields);
  }
  return audio_test::build(flac);
}

// What one reader shows: keys (lower-cased) and values.
using Field = std::pair<std::string, std::string>;
using View = std::multiset<Field>;

// The shell prints a path for a program it finds and nothing for one it doesn't. An absolute path
// works as well as a bare name.
bool installed(const std::string& program) { return !run("command -v " + program).empty(); }

// Turns a reader's output into a view, line by line. A line for which `line_of` answers nothing is
// left out, which is how headings and fields of no interest disappear.
View lines_of(const std::string& output, const std::function<std::optional<Field>(std::string)>& line_of) {
  View view;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (auto field = line_of(line)) view.insert(*field);
  }
  return view;
}

// The unsigned char parameter matters: std::tolower is undefined for the negative values that
// bytes of UTF-8 text can have as plain char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Field entry(const std::string& key, const std::string& value) { return {lower(key), value}; }

View ffprobe_view(const std::string& path) {
  return lines_of(run("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + quoted(path)),
                  [](std::string line) -> std::optional<Field> {
                    if (!line.starts_with("TAG:") || line.find('=') == std::string::npos) return std::optional<Field>();
                    // The first '=' ends the key, so a value may hold more of them. In
                    // "TAG:TITLE=New title" it stands at 9, and substr(4, 5) gives "TITLE".
                    const auto eq = line.find('=');
                    std::string key = lower(line.substr(4, eq - 4));
                    if (key == "tbpm") key = "bpm";  // ffmpeg names an ID3 BPM by its frame
                    return entry(key, line.substr(eq + 1));
                  });
}

// Keys become "group:name", as in "riff:title", so the same field in two kinds of tag stays two
// entries. -a keeps duplicates and -G1 prints the group in brackets at the start of the line.
View exiftool_view(const std::string& path) {
  return lines_of(run("exiftool -a -G1 -s -charset UTF8 " + quoted(path)), [](std::string line) -> std::optional<Field> {
    const auto close = line.find(']');
    const auto colon = line.find(" : ");
    if (!line.starts_with("[") || close == std::string::npos || colon == std::string::npos) return std::optional<Field>();
    std::string group = line.substr(1, close - 1);
    if (group.starts_with("ID3v2")) group = "ID3v2";  // the version changes to 2.4
    // Groups that describe the file itself, such as its size and times, change with a tagging and
    // must stay out of the comparison. ExifTool is kept because warnings arrive under it.
    static const std::set<std::string> kGroups = {"ID3v1", "ID3v2", "RIFF", "Vorbis", "FLAC", "MPEG", "ExifTool"};
    std::string name = line.substr(close + 1, colon - close - 1);
    // The name is padded with blanks into a column. Both trims also cope with a name of blanks
    // only, which ends up empty.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!kGroups.contains(group) || name == "ExifToolVersion") return std::optional<Field>();
    return entry(group + ":" + name, line.substr(colon + 3));
  });
}

View mutagen_view(const std::string& path) {
  // The script is passed in double quotes to the shell, so it must hold no double quote, dollar
  // sign or backquote.
  const std::string script =
      "import sys, mutagen\n"
      "f = mutagen.File(sys.argv[1])\n"
      "print(f.tags.pprint() if f is not None and f.tags is not None else '')\n";
  return lines_of(run("/usr/bin/python3 -c \"" + script + "\" " + quoted(path) + " 2>&1"), [](std::string line) -> std::optional<Field> {
    // The last '=' is the right one here because keys can hold some themselves: "COMM==eng=New
    // comment" splits into "comm==eng" and "New comment". In return, a value with '=' in it would
    // be split wrongly, so the tests' values have none.
    const auto eq = line.rfind('=');
    if (eq == std::string::npos) return std::optional<Field>();
    const std::string key = line.substr(0, eq);
    if (key.starts_with("unknown")) return std::optional<Field>();  // mutagen's name for an entry that is no field
    return entry(key, line.substr(eq + 1));
  });
}

View metaflac_view(const std::string& path) {
  // metaflac reads FLAC only. The empty view makes the test expect nothing from it for other
  // files.
  if (!path.ends_with(".flac")) return {};
  return lines_of(run("metaflac --export-tags-to=- " + quoted(path)), [](std::string line) -> std::optional<Field> {
    const auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return entry(line.substr(0, eq), line.substr(eq + 1));
  });
}

struct Reader {
  const char* program;
  View (*view)(const std::string& path);
  // The keys under which it shows the title, the artist and the comment, with their new values.
  std::map<std::string, std::string> set_keys;
};

// One map serves several containers, so a file shows only some of its keys. Each key that does
// appear must have the new value, which catches an ID3v1 tag left old beside a new ID3v2 one.
const Reader kReaders[] = {
    {"ffprobe", ffprobe_view, {{"title", kTitle}, {"artist", kArtist}, {"comment", kComment}}},
    {"exiftool",
     exiftool_view,
     {{"id3v1:title", kTitle}, {"id3v1:artist", kArtist}, {"id3v1:comment", kComment},
      {"id3v2:title", kTitle}, {"id3v2:artist", kArtist}, {"id3v2:comment", kComment},
      {"riff:title", kTitle}, {"riff:artist", kArtist}, {"riff:comment", kComment},
      {"vorbis:title", kTitle}, {"vorbis:artist", kArtist}, {"vorbis:comment", kComment}}},
    {"/usr/bin/python3",
     mutagen_view,
     {{"tit2", kTitle}, {"tpe1", kArtist}, {"comm==eng", kComment}, {"comm=id3v1 comment=eng", kComment},
      {"title", kTitle}, {"artist", kArtist}, {"comment", kComment}}},
    {"metaflac", metaflac_view, {{"title", kTitle}, {"artist", kArtist}, {"comment", kComment}}},
};

// The decoded audio's digest, and the decoder's complaints.
struct Decoded {
  std::string digest;
  std::set<std::string> complaints;
};

// Only the audio streams are decoded and hashed, so the digest doesn't depend on tags. Standard
// error is merged in to collect the warnings.
Decoded decoded(const std::string& path) {
  Decoded d;
  std::istringstream in(run("ffmpeg -nostdin -v warning -i " + quoted(path) + " -map 0:a -f md5 - 2>&1"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("MD5=")) {
      d.digest = line;
    } else {
      // Cuts the "[mp3 @ 0x...]" prefix of ffmpeg's messages, whose address varies between runs
      // and would make equal complaints differ. A line without ']' is kept whole.
      d.complaints.insert(line.substr(line.find(']') == std::string::npos ? 0 : line.find(']') + 1));
    }
  }
  return d;
}

tarvel::Status write_tags(const std::string& path) {
  // The extension picks the writer, and one that is neither mp3 nor wav goes to the FLAC writer.
  const std::string extension = path.substr(path.rfind('.') + 1);
  if (extension == "mp3") return tarvel::audio_metadata::write_id3_tags(path, kTitle, kArtist, kComment);
  if (extension == "wav") return tarvel::audio_metadata::write_wav_info(path, kTitle, kArtist, kComment);
  return tarvel::audio_metadata::write_flac_tags(path, kTitle, kArtist, kComment);
}

// Tags the file in a folder that takes no new file: as another user where the test runs as root,
// whom the folder's permission bits would not stop.
std::string write_tags_in_read_only_folder(const std::string& path) {
  return audio_test::run_in_child(
             [] {
               // The order counts: once the user id is given up, the process may no longer change
               // its groups. It happens in the child, so the test itself keeps its rights. A
               // failure exits without an answer, which run_in_child reports as an error text.
               if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                 ::_exit(3);
               }
             },
             [&] { return write_tags(path); })
      .error;
}

struct Case {
  const char* label;
  const char* name;
  // A function rather than a string, so the fixtures are read when the test runs and not while the
  // static tables are set up.
  std::function<std::string()> bytes;
  bool read_only_folder = false;
  // What the tagged file decodes as, where that is not the input: junk that kept a decoder from
  // the audio's own header is gone.
  std::function<std::string()> decodes_as = nullptr;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class OtherReaders : public testing::TestWithParam<Case> {};

TEST_P(OtherReaders, SeeTheNewTagsAndKeepWhatTheySawBefore) {
  // Without ffmpeg there is no digest to compare. The other readers are optional and are skipped
  // one by one.
  if (!installed("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  audio_test::TempDir dir;
  // The file gets a folder of its own inside the temporary one, so that leftovers can be counted
  // both beside the file and beside its folder.
  const std::string folder = dir.file("folder");
  audio_test::fs::create_directory(folder);
  const std::string path = folder + "/" + GetParam().name;
  audio_test::write_bytes(path, GetParam().bytes());
  std::vector<View> before;
  // A missing reader still gets an empty view, so that before[i] belongs to kReaders[i].
  for (const Reader& reader : kReaders) before.push_back(installed(reader.program) ? reader.view(path) : View{});
  const Decoded audio_before = [&] {
    if (!GetParam().decodes_as) return decoded(path);
    const std::string reference = dir.file("reference" + path.substr(path.rfind('.')));
    audio_test::write_bytes(reference, GetParam().decodes_as());
    const Decoded d = decoded(reference);
    // Removed at once, because the entry count at the end allows only `folder` in the temporary
    // folder.
    audio_test::fs::remove(reference);
    return d;
  }();

  struct stat original {};
  ::stat(path.c_str(), &original);
  const auto tag_once = [&] {
    if (!GetParam().read_only_folder) {
      const tarvel::Status status = write_tags(path);
      return status ? std::string() : status.error();
    }
    using audio_test::fs::perms;
    // mkdtemp makes a folder for its owner only. The other user needs the search permission on it
    // to reach the file at all.
    audio_test::fs::permissions(dir.file(""), perms::owner_all | perms::group_exec | perms::others_exec);
    audio_test::fs::permissions(path, perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                                          perms::others_read | perms::others_write);
    audio_test::fs::permissions(folder, perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                                            perms::others_read | perms::others_exec);
    const std::string error = write_tags_in_read_only_folder(path);
    // Write permission comes back before the result is checked, so that the folder can be emptied
    // in the cleanup even when the tagging failed.
    audio_test::fs::permissions(folder, perms::owner_all);
    return error;
  };
  ASSERT_EQ(tag_once(), "");
  const std::string once = read_bytes(path);
  struct stat tagged {};
  ::stat(path.c_str(), &tagged);
  // A file replaced by renaming another over it would have a new inode number.
  if (GetParam().read_only_folder) EXPECT_EQ(tagged.st_ino, original.st_ino) << "written in place";

  for (std::size_t i = 0; i < std::size(kReaders); ++i) {
    const Reader& reader = kReaders[i];
    if (!installed(reader.program)) continue;
    SCOPED_TRACE(reader.program);
    const View after = reader.view(path);
    std::set<std::string> shown;
    for (const auto& [key, value] : after) {
      if (auto set = reader.set_keys.find(key); set != reader.set_keys.end()) {
        EXPECT_EQ(value, set->second) << key;
        shown.insert(set->second);
      }
      // A warning that the reader already gave for the input is accepted, a new one is not.
      EXPECT_FALSE(key.ends_with(":warning") && !before[i].contains({key, value})) << value;
    }
    // An empty view means the reader shows nothing for this kind of file.
    if (!after.empty()) EXPECT_EQ(shown.size(), 3u) << "title, artist and comment in " << testing::PrintToString(after);
    for (const Field& field : before[i]) {
      // The set fields are meant to change, and an old warning may go away. Everything else must
      // still be there with the same value.
      if (reader.set_keys.contains(field.first) || field.first.ends_with(":warning")) continue;
      EXPECT_TRUE(after.contains(field)) << field.first << "=" << field.second;
    }
  }
  // Keeps the loop from passing merely because the views were empty.
  EXPECT_NE(ffprobe_view(path).count(entry("title", kTitle)), 0u);
  const Decoded audio_after = decoded(path);
  EXPECT_EQ(audio_after.digest, audio_before.digest);
  for (const std::string& complaint : audio_after.complaints) {
    // Not about the audio: ffmpeg shows the comments or the INFO list and leaves the ID3 tag, which
    // holds the same fields, aside.
    if (complaint.find("Discarding ID3 tags") != std::string::npos) continue;
    // Complaints may vanish with the tagging, but none may be added.
    EXPECT_TRUE(audio_before.complaints.contains(complaint)) << complaint;
  }

  ASSERT_EQ(tag_once(), "");
  // Tagging again must neither grow the file nor stack up a second tag.
  EXPECT_EQ(read_bytes(path), once) << "a second tagging";
  EXPECT_EQ(dir.entries(), 1u);
  EXPECT_EQ(std::distance(audio_test::fs::directory_iterator(folder), audio_test::fs::directory_iterator()), 1);
}

const Case kCases[] = {
    // Readers take a data size of 0 for "to the end of the file".
    {"wav_recording_without_samples", "a.wav", [] { return riff(wav_fmt() + "data" + u32le(0)); }},
    {"wav_id3_chunk_without_info_list", "a.wav", [] { return riff(wav_fmt() + wav_data() + chunk("id3 ", old_id3())); }},
    {"flac_behind_id3_with_empty_comments", "a.flac", [] { return flac_with({}, old_id3()); }},
    {"flac_behind_id3_with_comments", "a.flac", [] { return flac_with({"TITLE=Old title", "GENRE=Pop"}, old_id3()); }},
    {"flac_comment_entry_without_equals", "a.flac",
     [] { return flac_with({"no equals sign", "TITLE=Old title", "ALBUM=Album"}); }},
    {"mp3_with_id3v1_only", "a.mp3", [] { return fixture("tone.mp3") + old_id3v1(); }},
    {"mp3_behind_zero_bytes", "a.mp3", [] { return std::string(1000, '\0') + fixture("tone.mp3"); }, false,
     [] { return fixture("tone.mp3"); }},
    // Writable files in read-only folders, where the tag can be written without moving audio.
    {"mp3_padded_tag_read_only_folder", "a.mp3", [] { return old_id3(512) + fixture("tone.mp3"); }, true},
    {"mp3_id3v1_read_only_folder", "a.mp3",
     [] { return tag(3, "", 512) + fixture("tone.mp3") + old_id3v1(); }, true},
    {"wav_info_before_data_read_only_folder", "a.wav",
     [] {
       // The explicit lengths keep the closing zero bytes. ISFT has 7 bytes of data and so gets a
       // pad byte: the list holds 4 + (8 + 7 + 1) + (8 + 4) = 32 bytes.
       return riff(wav_fmt() +
                   chunk("LIST", "INFO" + chunk("ISFT", std::string("Lavf59\0", 7)) + chunk("INAM", std::string("Old\0", 4))) +
                   wav_data());
     },
     true},
    {"wav_padded_id3_chunk_read_only_folder", "a.wav",
     [] {
       return riff(wav_fmt() + wav_data() + chunk("LIST", "INFO" + chunk("IGNR", std::string("Pop\0", 4))) +
                   chunk("id3 ", old_id3(256)));
     },
     true},
    {"flac_behind_padded_id3_read_only_folder", "a.flac", [] { return flac_with({"GENRE=Pop"}, old_id3(256)); }, true},
};

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, OtherReaders, testing::ValuesIn(kCases), [](const auto& info) { return info.param.label; });

}  // namespace
