/*
 * Writes title, artist and a source comment into an audio file by handing it to the writer chosen
 * by its extension. write_audio_metadata() looks the extension up in a small table, refuses a path
 * with a NUL, runs the writer and then flushes the file, so success means that both steps worked.
 * Formats outside the table are logged and count as success.
 */
#include "audio_metadata/audio_metadata.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "audio_metadata/file_io.h"
#include "common/log.h"
#include "platform/platform.h"
#include "tarvel/build_settings.h"

namespace tarvel::audio_metadata {

std::string tag_comment(std::string_view sample_id) {
  std::string comment = "Downloaded from ";
  comment.append(settings::kSamplePageBaseUrl);
  comment.append(sample_id);
  return comment;
}

std::string lowercase_extension(std::string_view file_path) {
  const auto separator = file_path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? file_path : file_path.substr(separator + 1);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mp3" gives "", while "a/b.tar.MP3"
  // gives "mp3". ".." needs its own test, as its last dot is at index 1. "song." passes and yields
  // an empty extension.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  // Full Unicode lower-casing (one code point may become several), independent of any locale.
  const auto extension = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data() + dot + 1, static_cast<int32_t>(name.size() - dot - 1)));
  std::string lowered;
  // toLower() changes its string in place, so it works on a copy of the constant one.
  icu::UnicodeString(extension).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

Status write_audio_metadata(const std::string& file_path, const std::string& title,
                            const std::string& artist, const std::string& sample_id) {
  const std::string extension = lowercase_extension(file_path);
  struct Writer {
    std::string_view extension;
    Status (*write)(const std::string&, const std::string&, const std::string&, const std::string&);
    std::string_view read_prefix;   // for a file that cannot be opened
    std::string_view write_prefix;  // for a write that did not reach the disk
  };
  static constexpr Writer kWriters[] = {
      {"mp3", write_id3_tags, "id3 write failed: ", "id3 write failed: "},
      {"wav", write_wav_info, "read wav failed: ", "write wav failed: "},
      {"flac", write_flac_tags, "read flac failed: ", "write flac failed: "},
  };
  for (const Writer& writer : kWriters) {
    if (writer.extension != extension) continue;
    // Refused before the file is opened, with the writer's own prefix for a failed open.
    if (platform::holds_nul(file_path)) {
      // The system calls take a C string and would stop at the NUL, opening another file than the
      // one named.
      return make_error(std::string(writer.read_prefix) + std::string(platform::kNulInPath));
    }
    // A writer's error already carries its prefix and is passed on unchanged; the flush below
    // answers a bare cause and gets the prefix here.
    if (Status written = writer.write(file_path, title, artist, tag_comment(sample_id)); !written) return written;
    if (Status flushed = flush_file(file_path); !flushed) {
      return make_error(std::string(writer.write_prefix) + flushed.error());
    }
    return {};
  }
  if (extension == "ogg") {
    log::info("[audio_metadata] tag writing is not implemented for OGG files, skipping " + file_path);
  } else {
    log::info("[audio_metadata] skipping unsupported format: " + extension);
  }
  return {};
}

}  // namespace tarvel::audio_metadata
