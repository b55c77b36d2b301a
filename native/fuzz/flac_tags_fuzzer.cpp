/*
 * Feeds each input to write_flac_tags through fuzz::check, which aborts the process when the
 * outcome breaks its rule. After a reported success, reads_back walks the metadata blocks once,
 * comparing the texts and counting padding on the way.
 */
#include <FLAC++/metadata.h>

#include <memory>
#include <string>

#include "audio_metadata/audio_metadata.h"
#include "fuzz_support.h"

namespace {

// Read with the writer's own library: the first comment block holds each of the three fields
// once, with its value, and the metadata ends with one PADDING block.
bool reads_back(const std::string& path) {
  FLAC::Metadata::Chain chain;
  if (!chain.is_valid() || !chain.read(path.c_str())) return false;
  FLAC::Metadata::Iterator it;
  it.init(chain);
  bool checked = false;
  int paddings = 0;
  FLAC__MetadataType last = FLAC__METADATA_TYPE_STREAMINFO;
  do {
    last = it.get_block_type();
    paddings += last == FLAC__METADATA_TYPE_PADDING;
    // In a do-while, continue still evaluates it.next(), so skipped blocks move the walk on.
    if (last != FLAC__METADATA_TYPE_VORBIS_COMMENT || checked) continue;
    checked = true;
    std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
    auto* comments = dynamic_cast<FLAC::Metadata::VorbisComment*>(block.get());
    if (!comments) return false;
    for (const auto& [name, value] : {std::pair{"TITLE", fuzz::kTitle}, std::pair{"ARTIST", fuzz::kArtist},
                                      std::pair{"COMMENT", fuzz::kComment}}) {
      const int at = comments->find_entry_from(0, name);
      // Searching again from one past the hit catches duplicates: with TITLE at 0, another at 3
      // fails the check.
      if (at < 0 || comments->find_entry_from(static_cast<unsigned>(at) + 1, name) >= 0) return false;
      const auto entry = comments->get_comment(static_cast<unsigned>(at));
      if (std::string(entry.get_field_value(), entry.get_field_value_length()) != value) return false;
    }
  } while (it.next());
  // One padding block in all and a padding block last together mean that none lies between other
  // blocks.
  return checked && paddings == 1 && last == FLAC__METADATA_TYPE_PADDING;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check("x.flac", data, size, tarvel::audio_metadata::write_flac_tags, reads_back);
  return 0;
}
