#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/id3_tags.h"
#include "audio_metadata/riff.h"
#include "fuzz_support.h"

namespace {

using namespace tarvel::audio_metadata;

std::string info_list(const std::string& other_fields) {
  std::string info = "INFO" + other_fields;
  push_info_subchunk(info, "INAM", fuzz::kTitle);
  push_info_subchunk(info, "IART", fuzz::kArtist);
  push_info_subchunk(info, "ICMT", fuzz::kComment);
  std::string list = "LIST";
  put_u32(list, static_cast<std::uint32_t>(info.size()), Endian::Little);
  return list + info;
}

// Whole chunks with printable ids from `pos` to the end.
bool chunks_follow(const std::string& input, std::uint64_t pos) {
  while (pos < input.size()) {
    if (pos + 8 > input.size()) return false;
    for (int i = 0; i < 4; ++i) {
      if (input[pos + i] < 0x20 || input[pos + i] > 0x7e) return false;
    }
    const std::uint32_t size = get_u32(input.data() + pos + 4, Endian::Little);
    const std::uint64_t end = pos + 8 + size;
    if (end > input.size()) return false;
    pos = std::min<std::uint64_t>(end + size % 2, input.size());
  }
  return true;
}

// The bytes the walk of the INFO writer gives, computed over the input in memory: every chunk but
// the INFO lists kept in order with its pad byte (a chunk running past the end, or a data chunk
// of size 0 before bytes that are no chunks, with the size it has; the first ID3 chunk with the
// new tag), a remnant of fewer than 8 bytes dropped, a zero byte for a last odd chunk's missing
// pad, then the new INFO list with the old lists' other fields (or, without any, the ID3 chunk's
// carried fields), and the RIFF size; the list goes before an empty data chunk instead. Whichever road
// the writer takes (in place or a new file), it must write exactly these; nothing when the new
// ID3 tag cannot be made.
std::optional<std::string> expected_file(const std::string& input) {
  std::string kept;
  std::vector<std::pair<std::string, std::string>> fields;
  bool missing_pad = false;
  bool id3_done = false;
  bool had_info = false;
  std::vector<id3::Frame> id3_frames;
  std::optional<std::size_t> list_at;  // where an empty data chunk begins in `kept`
  std::uint64_t pos = 12;
  const std::uint64_t length = input.size();
  while (pos + 8 <= length) {
    const std::string id = input.substr(pos, 4);
    std::uint32_t size = get_u32(input.data() + pos + 4, Endian::Little);
    std::uint64_t end = pos + 8 + size;
    const bool info = id == "LIST" && pos + 12 <= length && input.compare(pos + 8, 4, "INFO") == 0;
    if (info) {
      const std::string data = input.substr(pos + 12, std::max(pos + 12, std::min(end, length)) - pos - 12);
      for (std::size_t at = 0; at + 8 <= data.size();) {
        const std::uint32_t n = get_u32(data.data() + at + 4, Endian::Little);
        if (n > data.size() - at - 8) break;
        had_info = true;
        const std::string field = data.substr(at, 4);
        if (field != "INAM" && field != "IART" && field != "ICMT") {
          std::erase_if(fields, [&](const auto& f) { return f.first == field; });
          fields.emplace_back(field, data.substr(at + 8, n));
        }
        at += 8 + n + n % 2;
      }
      pos = std::min(size % 2 ? end + 1 : end, length);
      continue;
    }
    if (end > length || (id == "data" && size == 0 && end < length && !chunks_follow(input, end))) {
      size = static_cast<std::uint32_t>(length - pos - 8);
      end = length;
    }
    const bool odd = size % 2 != 0;
    if (id == "data" && size == 0 && !list_at) list_at = kept.size();
    if (!id3_done && (id[0] == 'I' || id[0] == 'i') && (id[1] == 'D' || id[1] == 'd') && id.substr(2) == "3 ") {
      id3_done = true;
      id3_frames = id3::decode_tag(std::string_view(input).substr(pos + 8, end - pos - 8)).value_or(std::vector<id3::Frame>{});
      auto tag = id3::retagged(std::string_view(input).substr(pos + 8, end - pos - 8), fuzz::kTitle, fuzz::kArtist,
                               fuzz::kComment);
      if (!tag) return std::nullopt;
      kept += id;
      put_u32(kept, static_cast<std::uint32_t>(tag.value().size()), Endian::Little);
      kept += tag.value();
      if (tag.value().size() % 2) kept.push_back('\0');
      missing_pad = false;
    } else {
      kept += id;
      put_u32(kept, size, Endian::Little);
      kept.append(input, pos + 8, end - pos - 8);
      if (odd && end < length) kept.push_back(input[end]);
      missing_pad = odd && end == length;
    }
    pos = std::min(odd ? end + 1 : end, length);
  }
  std::string other_fields;
  for (const auto& [field, data] : fields) {
    other_fields += field;
    put_u32(other_fields, static_cast<std::uint32_t>(data.size()), Endian::Little);
    other_fields += data;
    if (data.size() % 2) other_fields.push_back('\0');
  }
  if (!had_info) {
    for (const auto& field : id3::carried_fields(id3_frames)) {
      if (field.info_id.empty()) continue;
      std::string text;
      for (const auto& value : field.values) text += (text.empty() ? "" : "; ") + value;
      push_info_subchunk(other_fields, field.info_id, text);
    }
  }
  if (list_at) {
    kept.insert(*list_at, info_list(other_fields));
  } else {
    if (missing_pad) kept.push_back('\0');
    kept += info_list(other_fields);
  }
  std::string file = "RIFF";
  put_u32(file, static_cast<std::uint32_t>(kept.size() + 4), Endian::Little);
  return file + "WAVE" + kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::check("x.wav", data, size, write_wav_info,
              [&](const std::string& path) { return fuzz::read_file(path) == expected_file(input); });
  return 0;
}
