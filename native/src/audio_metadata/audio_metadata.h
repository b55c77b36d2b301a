// The tag command and its three writers: title, artist and a source comment into MP3 (ID3v2.4),
// WAV (RIFF INFO list) and FLAC (Vorbis comments). Every function is synchronous and keeps no
// state; the command bridge runs each call on a worker thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvel::audio_metadata {

// Writes `title`, `artist` and tag_comment(sample_id) into the file at `file_path` with the writer
// that the file name's lower-cased extension selects ("mp3", "wav", "flac"); any other extension
// is skipped with an Info line and succeeds without opening the file. Errors: the writer's text.
Status write_audio_metadata(const std::string& file_path, const std::string& title,
                            const std::string& artist, const std::string& sample_id);

// "Downloaded from " + the sample page base address of the build + `sample_id`, unescaped.
std::string tag_comment(std::string_view sample_id);

// The extension of the last path component ("/" and "\" both separate), Unicode lower-cased;
// empty for a name without a dot, a name whose only dot leads it, and "..".
std::string lowercase_extension(std::string_view file_path);

// The writers share one contract: path, title, artist, comment in; success or an error text out.
// Errors: "id3 write failed: " and the cause.
Status write_id3_tags(const std::string& path, const std::string& title, const std::string& artist,
                      const std::string& comment);
// Errors: "read wav failed: " and the cause; "not a valid RIFF/WAVE file"; "write wav failed: "
// and the cause.
Status write_wav_info(const std::string& path, const std::string& title, const std::string& artist,
                      const std::string& comment);
// Errors: "read flac failed: " and the cause; "write flac failed: " and the cause.
Status write_flac_tags(const std::string& path, const std::string& title,
                       const std::string& artist, const std::string& comment);

}  // namespace tarvel::audio_metadata
