#include <algorithm>
#include <string>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/riff.h"
#include "fuzz_support.h"

namespace {

using namespace tarvel::audio_metadata;

std::string info_list() {
  std::string info = "INFO";
  push_info_subchunk(info, "INAM", fuzz::kTitle);
  push_info_subchunk(info, "IART", fuzz::kArtist);
  push_info_subchunk(info, "ICMT", fuzz::kComment);
  std::string list = "LIST";
  put_u32(list, static_cast<std::uint32_t>(info.size()), Endian::Little);
  return list + info;
}

// The bytes the walk of the INFO writer gives, computed over the input in memory: every chunk but
// the INFO lists kept in order with its pad byte, a remnant of fewer than 8 bytes dropped, a zero
// byte for a last odd chunk's missing pad, then the new INFO list and the RIFF size. Whichever road
// the writer takes (in place or a new file), it must write exactly these.
std::string expected_file(const std::string& input) {
  std::string kept;
  bool missing_pad = false;
  std::uint64_t pos = 12;
  const std::uint64_t length = input.size();
  while (pos + 8 <= length) {
    const std::uint32_t size = get_u32(input.data() + pos + 4, Endian::Little);
    const std::uint64_t end = pos + 8 + size;
    const bool odd = size % 2 != 0;
    const bool info = input.compare(pos, 4, "LIST") == 0 && pos + 12 <= length && input.compare(pos + 8, 4, "INFO") == 0;
    if (!info) {
      kept.append(input, pos, std::min(end, length) - pos);
      if (odd && end < length) kept.push_back(input[end]);
      missing_pad = odd && end == length;
    }
    pos = std::min(odd ? end + 1 : end, length);
  }
  if (missing_pad) kept.push_back('\0');
  kept += info_list();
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
