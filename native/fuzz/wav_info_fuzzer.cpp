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

// The file ends with the new INFO list and the RIFF size is the length minus 8. (Damaged input can
// leave bytes before it that a walk reads otherwise: a chunk that declares more bytes than the
// file holds, which the writer keeps as it is, or a short LIST whose list type is read from the
// bytes after it.)
bool reads_back(const std::string& path) {
  const std::string file = fuzz::read_file(path);
  const std::string expected = info_list();
  return file.size() >= 12 + expected.size() && file.compare(0, 4, "RIFF") == 0 && file.compare(8, 4, "WAVE") == 0 &&
         get_u32(file.data() + 4, Endian::Little) == file.size() - 8 &&
         file.compare(file.size() - expected.size(), std::string::npos, expected) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check("x.wav", data, size, write_wav_info, reads_back);
  return 0;
}
