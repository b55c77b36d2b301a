// WAV: every INFO list is cut out and one new INFO list goes after the last kept chunk. Works on
// the chunk structure alone; the audio format and the sample data are never looked at.
#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/file_io.h"
#include "audio_metadata/riff.h"

namespace tarvel::audio_metadata {
namespace {

bool is_info_list(std::string_view file, const ChunkSpan& chunk) {
  return std::string_view(chunk.id.data(), 4) == "LIST" && chunk.pos + 12 <= file.size() &&
         file.substr(chunk.pos + 8, 4) == "INFO";
}

}  // namespace

Status write_wav_info(const std::string& path, const std::string& title, const std::string& artist,
                      const std::string& comment) {
  auto read = read_whole_file(path);
  if (!read) return make_error("read wav failed: " + read.error());
  const std::string_view file = read.value();
  if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") {
    return make_error("not a valid RIFF/WAVE file");
  }

  std::string body;  // everything after "WAVE"
  bool missing_pad = false;
  for (const ChunkSpan& chunk : walk_chunks(file, Endian::Little)) {
    if (is_info_list(file, chunk)) continue;
    body.append(file.substr(chunk.pos, std::min<std::uint64_t>(chunk.end, file.size()) - chunk.pos));
    if (chunk.odd() && chunk.end < file.size()) body.push_back(file[chunk.end]);
    missing_pad = chunk.odd() && chunk.end == file.size();
  }
  // A last odd chunk that lost its pad byte would put the INFO list off the even alignment
  // that readers step by.
  if (missing_pad) body.push_back('\0');

  std::string info = "INFO";
  push_info_subchunk(info, "INAM", title);
  push_info_subchunk(info, "IART", artist);
  push_info_subchunk(info, "ICMT", comment);
  body.append("LIST");
  put_u32(body, static_cast<std::uint32_t>(info.size()), Endian::Little);
  body.append(info);

  const auto riff_size = container_size(12 + body.size());
  if (!riff_size) return make_error("write wav failed: the RIFF size would exceed 4294967295 bytes");
  std::string out = "RIFF";
  put_u32(out, *riff_size, Endian::Little);
  out.append("WAVE");
  out.append(body);
  if (Status written = replace_file(path, out); !written) {
    return make_error("write wav failed: " + written.error());
  }
  return {};
}

}  // namespace tarvel::audio_metadata
