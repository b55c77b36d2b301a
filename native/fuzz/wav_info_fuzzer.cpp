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

// The file ends with the new INFO list, the RIFF size is the length minus 8, and the walk finds
// no other INFO list. (A chunk that declares more bytes than the file holds hides the new list
// from the walk; the writer keeps such a chunk as it is.)
bool reads_back(const std::string& path) {
  const std::string file = fuzz::read_file(path);
  const std::string expected = info_list();
  if (file.size() < 12 + expected.size() || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  if (get_u32(file.data() + 4, Endian::Little) != file.size() - 8) return false;
  const std::uint64_t at = file.size() - expected.size();
  if (file.compare(at, std::string::npos, expected) != 0) return false;
  for (const auto& c : walk_chunks(file, Endian::Little)) {
    const bool info = std::string(c.id.data(), 4) == "LIST" && c.pos + 12 <= file.size() &&
                      file.compare(c.pos + 8, 4, "INFO") == 0;
    if (info && c.pos != at) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check("x.wav", data, size, write_wav_info, reads_back);
  return 0;
}
