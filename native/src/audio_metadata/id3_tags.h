// The ID3v2 frame model of the MP3 writer, open to tests and the fuzzer so they can read back
// what the writer wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// FORM file), in tag order with colliding frames reduced to the later one; nothing when the file
// cannot be read, has no tag, or any frame of it cannot be decoded.
std::optional<std::vector<Frame>> read_frames(const std::string& path);

}  // namespace tarvel::audio_metadata::id3
