// The ID3v2 frame model of the MP3 writer, open to tests and the fuzzer so they can read back
// what the writer wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tarvel::audio_metadata::id3 {

enum class Kind { Text, Comment, Other };

struct Frame {
  std::string id;
  Kind kind = Kind::Other;
  // 0 ISO-8859-1, 1 UTF-16 with byte-order mark, 2 UTF-16BE, 3 UTF-8; unset is written as UTF-8.
  std::optional<std::uint8_t> encoding;
  std::vector<std::string> values;  // text: the values; comment: one value, the text (UTF-8)
  std::string language;             // comment: the language bytes as read
  std::string description;          // comment: UTF-8
  std::string content;              // other kinds: the content as decoded
  std::vector<std::string> keys;    // uniqueness keys: frames of one ID sharing a key collide
};

// The frames of the file's ID3v2 tag (at its start, or in the "ID3 " chunk of a RIFF/WAVE or
// FORM file), in tag order with colliding frames reduced to the later one, less the frames that
// cannot be decoded; nothing when the file cannot be read or has no tag.
std::optional<std::vector<Frame>> read_frames(const std::string& path);

// The frames of an ID3v2 tag held in memory (header first), read as read_frames reads them.
std::optional<std::vector<Frame>> decode_tag(std::string_view tag);

// The version 2.4 tag the writers put in place of `old_tag` (bytes of an ID3v2 tag, or none):
// its frames with the title, the artist and the comment set.
Result<std::string> retagged(std::string_view old_tag, const std::string& title, const std::string& artist,
                             const std::string& comment);

// `tag` (a tag retagged made) with zero padding up to `length` bytes, so that it fills the room of
// an old tag in place; the tag unchanged when it is not shorter.
std::string padded(std::string tag, std::size_t length);

// A text field of an ID3 tag under the names that the other formats' tags give it: its Vorbis
// comment name and its INFO id ("" where INFO has none that readers show alike).
struct CarriedField {
  std::string vorbis_name;
  std::string info_id;
  std::vector<std::string> values;
};

// The text frames of `frames` that other tag formats have a field for, in tag order, less the
// title, the artist and the comments. A writer carries them into the tag it adds beside a file's
// only ID3 tag: readers that prefer that tag stop showing the ID3 one once it exists.
std::vector<CarriedField> carried_fields(const std::vector<Frame>& frames);

}  // namespace tarvel::audio_metadata::id3
