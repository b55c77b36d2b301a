/*
 * Runs write_id3_tags on each input through fuzz::check; after a reported success, the file is
 * decoded again and its last three frames are compared with the texts given.
 */
#include <string>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/id3_tags.h"
#include "fuzz_support.h"

namespace {

using tarvel::audio_metadata::id3::Frame;
using tarvel::audio_metadata::id3::Kind;

// The tag read back by the writer's own reader ends with TIT2, TPE1 and the "eng" COMM.
bool reads_back(const std::string& path) {
  const auto frames = tarvel::audio_metadata::id3::read_frames(path);
  // Needed before the indexing below: size() is unsigned, so with two frames size() - 3 would wrap
  // to a huge index.
  if (!frames || frames->size() < 3) return false;
  const Frame& title = (*frames)[frames->size() - 3];
  const Frame& artist = (*frames)[frames->size() - 2];
  const Frame& comment = (*frames)[frames->size() - 1];
  // Whole value lists are compared, so an extra value in a frame fails too.
  return title.id == "TIT2" && title.values == std::vector<std::string>{fuzz::kTitle} && artist.id == "TPE1" &&
         artist.values == std::vector<std::string>{fuzz::kArtist} && comment.id == "COMM" &&
         comment.kind == Kind::Comment && comment.language == "eng" && comment.description.empty() &&
         comment.values == std::vector<std::string>{fuzz::kComment};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check("x.mp3", data, size, tarvel::audio_metadata::write_id3_tags, reads_back);
  return 0;
}
