// WAV: every INFO list is cut out and one new INFO list, with the old lists' other fields, goes
// after the last kept chunk (before an empty data chunk, which readers take to run to the end of
// the file); an ID3 chunk gets the MP3 writer's tag. Works on the chunk structure
// alone; the audio format and the sample data are never looked at, but a chunk whose size the file
// cannot hold (cut off, or a placeholder of a program writing to a pipe) is given the size it
// really has, so that the new list lies beyond what decoders read as samples. When the
// INFO lists are all at the end already (or there is none), only the end of the file and the size
// field change, and that is done in the file itself. Otherwise the kept chunks go from the old
// file to a new one by the kernel's copy, so that memory stays small whatever the size of the file;
// in a folder that takes no new file, what can be changed without moving audio is changed in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/file_io.h"
#include "audio_metadata/id3_tags.h"
#include "audio_metadata/riff.h"

namespace tarvel::audio_metadata {
namespace {

// Reads small pieces of a file through one block, so that a walk over many small chunks does not
// make a system call for each header. Keeps the cause of the first failure.
class BlockReader {
 public:
  BlockReader(int fd, std::uint64_t length) : fd_(fd), length_(length) {}

  // The `size` bytes at `offset`; false when the file ends first or a read fails.
  bool read(std::uint64_t offset, std::size_t size, char* out) {
    if (offset > length_ || size > length_ - offset) return false;
    if (offset < block_at_ || offset + size > block_at_ + block_.size()) {
      auto block = read_at(fd_, offset, kMoveBlock);
      if (!block) {
        if (error_.empty()) error_ = block.error();
        return false;
      }
      block_ = std::move(block.value());
      block_at_ = offset;
      if (block_.size() < size) return false;
    }
    std::memcpy(out, block_.data() + (offset - block_at_), size);
    return true;
  }
  // Reads a piece of any size past the block; false on a failure, whose cause is kept.
  bool read_piece(std::uint64_t from, std::uint64_t to, std::string& out) {
    auto bytes = read_at(fd_, from, static_cast<std::size_t>(to - from));
    if (!bytes) {
      if (error_.empty()) error_ = bytes.error();
      return false;
    }
    out = std::move(bytes.value());
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::uint64_t length_;
  std::string block_;
  std::uint64_t block_at_ = std::numeric_limits<std::uint64_t>::max();
  std::string error_;
};

// What a walk kept. The new file is the old one up to `to`, with the patches written over it, and
// a new INFO list, when the kept bytes lie one after the other from offset 12 (`contiguous`) and
// what follows is INFO lists alone.
struct Kept {
  std::uint64_t to = 12;         // the old offset up to which bytes were kept
  std::uint64_t walked_to = 12;  // where the walk stopped: bytes beyond are a remnant
  bool contiguous = true;
  bool missing_pad = false;
  bool replaced = false;  // a chunk was replaced by one of another length
  bool had_info = false;    // an INFO list with a field was met
  bool empty_data = false;  // a data chunk of size 0 was met: the new list goes before it
  std::string tag_error;  // why the ID3 chunk's new tag could not be made
  std::vector<std::pair<std::uint64_t, std::string>> patches;  // at old offsets, same length
  // Same-length changes written after the new list: old INFO lists turned into JUNK chunks, an ID3
  // chunk retagged within its size (the road in place of a read-only folder).
  std::vector<std::pair<std::uint64_t, std::string>> late_patches;
  // The other fields of the old INFO lists, as sub-chunks: every field but the three written.
  std::string info_fields;
  bool is_prefix(std::uint64_t length) const {
    return contiguous && walked_to == length && !missing_pad && !replaced && !empty_data;
  }
  // Whether the new file is the old one up to `to`, with the patches, and then the new list
  // (after a zero pad byte, where the last chunk lacks its own).
  bool fits_in_place() const { return contiguous && !replaced && !empty_data; }
};

// Where the kept bytes go: stretches of the old file, and bytes of their own, and the place of the
// new INFO list where it goes before an empty data chunk; each answers false to stop the walk.
struct KeptSink {
  std::function<bool(std::uint64_t from, std::uint64_t to)> range = [](std::uint64_t, std::uint64_t) { return true; };
  std::function<bool(std::string_view bytes)> bytes = [](std::string_view) { return true; };
  std::function<bool()> list = [] { return true; };
};

bool printable_id(const char* id) {
  return std::all_of(id, id + 4, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// True when the bytes from `from` to the end of the file are whole chunks with printable ids.
bool whole_chunks_follow(BlockReader& reader, std::uint64_t from, std::uint64_t length) {
  std::uint64_t pos = from;
  while (pos < length) {
    char header[8];
    if (!reader.read(pos, 8, header) || !printable_id(header)) return false;
    const std::uint32_t size = get_u32(header + 4, Endian::Little);
    const std::uint64_t end = pos + 8 + size;
    if (end > length) return false;
    pos = std::min(end + size % 2, length);
  }
  return true;
}

// Adds the sub-chunks of an INFO list's data (what follows "INFO") to `fields`, each as id and
// data, but for the three this writer sets; a field of an id read before replaces it. A sub-chunk
// that runs past the list's end is cut off with what follows. True when the list held a field.
bool collect_info_fields(std::string_view data, std::vector<std::pair<std::string, std::string>>& fields) {
  std::size_t pos = 0;
  bool any = false;
  while (pos + 8 <= data.size()) {
    const std::string id(data.substr(pos, 4));
    const std::uint32_t size = get_u32(data.data() + pos + 4, Endian::Little);
    if (size > data.size() - pos - 8) break;
    any = true;
    if (id != "INAM" && id != "IART" && id != "ICMT") {
      std::erase_if(fields, [&](const auto& field) { return field.first == id; });
      fields.emplace_back(id, std::string(data.substr(pos + 8, size)));
    }
    pos += 8 + size + size % 2;
  }
  return any;
}

// Walks the chunks and hands what is kept to `sink` in order: every chunk but the INFO lists
// (their other fields are gathered instead), a chunk that runs past the end of the file, or a
// data chunk whose size 0 stands for "unknown", with the size it really has, and an ID3 chunk
// with the tag `retag` makes of its old one. A data chunk of size 0 that is really empty gets the
// new list in front: readers take such a size for "up to the end of the file", and would play a
// list after it as samples. Stops when the sink answers false.
// For the road in place, INFO lists that start before `junk_before` stay as JUNK chunks and an ID3
// chunk gets its new tag padded to its old size, where it fits.
Kept walk_kept(BlockReader& reader, std::uint64_t length,
               const std::function<Result<std::string>(std::string_view old_tag)>& retag, const KeptSink& sink,
               std::uint64_t junk_before = 0) {
  Kept kept;
  std::vector<std::pair<std::string, std::string>> fields;
  bool id3_done = false;
  bool going = true;
  // The stretch of old bytes not yet handed to the sink.
  std::uint64_t from = 12;
  const auto flush = [&] {
    if (going && kept.to > from) going = sink.range(from, kept.to);
    from = kept.to;
  };
  const auto keep_range = [&](std::uint64_t begin, std::uint64_t end) {
    if (begin != kept.to) {
      flush();
      kept.contiguous = false;
      from = begin;
    }
    kept.to = end;
  };
  const auto keep_bytes = [&](std::string_view bytes, std::uint64_t resume_at) {
    flush();
    if (going) going = sink.bytes(bytes);
    from = kept.to = resume_at;
  };
  const auto content = [&](std::uint64_t begin, std::uint64_t end) -> std::optional<std::string> {
    std::string bytes;
    if (!reader.read_piece(begin, end, bytes)) return std::nullopt;
    return bytes;
  };
  for_each_chunk(
      length, Endian::Little,
      [&](std::uint64_t offset, char (&header)[8]) { return reader.read(offset, 8, header); },
      [&](ChunkSpan& chunk) {
        const std::string_view id(chunk.id.data(), 4);
        char list_type[4];
        if (id == "LIST" && reader.read(chunk.pos + 8, 4, list_type) && std::memcmp(list_type, "INFO", 4) == 0) {
          kept.walked_to = chunk.next;
          const auto data = content(chunk.pos + 12, std::max(chunk.pos + 12, std::min(chunk.end, length)));
          if (!data) return false;
          if (collect_info_fields(*data, fields)) kept.had_info = true;
          if (chunk.pos < junk_before) {
            keep_range(chunk.pos, chunk.next);
            kept.late_patches.emplace_back(chunk.pos, "JUNK");
          }
          return true;
        }
        // A size the file cannot hold, or a data size of 0 before bytes that are no chunks: left
        // by a program that could not go back to fill the size in (a pipe). The chunk holds the
        // rest of the file, as decoders read it, and says so from now on.
        const bool placeholder = id == "data" && chunk.size == 0 && chunk.end < length &&
                                 !whole_chunks_follow(reader, chunk.end, length);
        const bool corrected = chunk.end > length || placeholder;
        if (corrected) {
          chunk.size = static_cast<std::uint32_t>(length - chunk.pos - 8);
          chunk.end = chunk.next = length;
        }
        kept.walked_to = chunk.next;
        if (id == "data" && chunk.size == 0 && !kept.empty_data) {
          kept.empty_data = true;
          flush();
          if (going) going = sink.list();
        }
        if (retag && !id3_done && is_id3_chunk_id(chunk.id)) {
          id3_done = true;
          const auto old_tag = content(chunk.pos + 8, chunk.end);
          if (!old_tag) return false;
          auto tag = retag(*old_tag);
          if (!tag) {
            kept.tag_error = tag.error();
            return false;
          }
          if (junk_before != 0 && !corrected) {
            std::string fitted = id3::padded(std::move(tag.value()), chunk.size);
            if (fitted.size() == chunk.size) {
              keep_range(chunk.pos, chunk.next);
              kept.late_patches.emplace_back(chunk.pos + 8, std::move(fitted));
              kept.missing_pad = chunk.odd() && chunk.end == length;
              return going;
            }
          }
          std::string replacement(id);
          put_u32(replacement, static_cast<std::uint32_t>(tag.value().size()), Endian::Little);
          replacement += tag.value();
          if (tag.value().size() % 2 != 0) replacement.push_back('\0');
          if (chunk.pos != kept.to) kept.contiguous = false;
          keep_bytes(replacement, chunk.next);
          kept.replaced = true;
          kept.missing_pad = false;
          return going;
        }
        if (corrected) {
          std::string size_field;
          put_u32(size_field, chunk.size, Endian::Little);
          keep_range(chunk.pos, chunk.pos + 4);
          kept.patches.emplace_back(chunk.pos + 4, size_field);
          keep_bytes(size_field, chunk.pos + 8);
          keep_range(chunk.pos + 8, chunk.next);
        } else {
          keep_range(chunk.pos, chunk.next);
        }
        // A last odd chunk that lost its pad byte would put the INFO list off the even
        // alignment that readers step by.
        kept.missing_pad = chunk.odd() && chunk.end == length;
        return going;
      });
  flush();
  for (const auto& [field_id, data] : fields) {
    kept.info_fields += field_id;
    put_u32(kept.info_fields, static_cast<std::uint32_t>(data.size()), Endian::Little);
    kept.info_fields += data;
    if (data.size() % 2 != 0) kept.info_fields.push_back('\0');
  }
  return kept;
}

// An old tail longer than this takes the copy road: it is held in memory to be put back.
constexpr std::uint64_t kMaxInPlaceTail = kMoveBlock;

// Replaces what follows the kept bytes (old INFO lists, or nothing) with `list` in the file itself;
// no audio byte moves. Ordered so that a kill between two calls leaves the old tag or the new:
// a growing file gets its size field first and then the list in one write (the longer size only
// reaches into bytes that the write adds); otherwise the list comes first, then the size field,
// then the cut. A failure puts the old bytes back. The tag command flushes the file afterwards.
Status replace_tail(int fd, std::uint64_t length, const Kept& kept, const char (&head)[12],
                    const std::string& list) {
  const std::uint64_t kept_to = kept.to;
  const std::uint64_t new_length = kept_to + list.size();
  const auto riff_size = container_size(new_length);
  if (!riff_size) return make_error("the RIFF size would exceed 4294967295 bytes");
  auto old_tail = read_at(fd, kept_to, static_cast<std::size_t>(length - kept_to));
  if (!old_tail) return make_error(old_tail.error());
  std::string size_field;
  put_u32(size_field, *riff_size, Endian::Little);
  // A chunk size corrected to what the file holds goes first: alone, it leaves a sound file.
  std::vector<std::string> old_patches;
  Status done;
  for (const auto& [offset, bytes] : kept.patches) {
    auto old = read_at(fd, offset, bytes.size());
    if (!old) return make_error(old.error());
    old_patches.push_back(std::move(old.value()));
    done = write_at(fd, offset, bytes);
    if (!done) break;
  }
  if (done && new_length > length) {
    done = write_at(fd, 4, size_field);
    if (done) done = write_at(fd, kept_to, list);
  } else if (done) {
    done = write_at(fd, kept_to, list);
    if (done) done = write_at(fd, 4, size_field);
    if (done && new_length < length && ::ftruncate(fd, static_cast<off_t>(new_length)) != 0) {
      done = make_error(errno_cause());
    }
  }
  // What the new list takes over (old lists, an old ID3 tag) changes once the list is there.
  std::vector<std::string> old_late_patches;
  for (const auto& [offset, bytes] : kept.late_patches) {
    if (!done) break;
    auto old = read_at(fd, offset, bytes.size());
    if (!old) {
      done = make_error(old.error());
      break;
    }
    old_late_patches.push_back(std::move(old.value()));
    done = write_at(fd, offset, bytes);
  }
  if (!done) {
    for (std::size_t i = 0; i < old_late_patches.size(); ++i) {
      (void)write_at(fd, kept.late_patches[i].first, old_late_patches[i]);
    }
    (void)write_at(fd, kept_to, old_tail.value());
    (void)::ftruncate(fd, static_cast<off_t>(length));
    (void)write_at(fd, 4, std::string_view(head + 4, 4));
    for (std::size_t i = 0; i < old_patches.size(); ++i) (void)write_at(fd, kept.patches[i].first, old_patches[i]);
  }
  return done;
}

}  // namespace

Status write_wav_info(const std::string& path, const std::string& title, const std::string& artist,
                      const std::string& comment) {
  const auto read_failed = [](const std::string& cause) { return make_error("read wav failed: " + cause); };
  const auto write_failed = [](const std::string& cause) { return make_error("write wav failed: " + cause); };
  // A file we may not write in is not written in place; replacing it is refused too.
  int write_error = 0;
  FileDescriptor source = open_to_tag(path, write_error);
  if (source.get() < 0) return read_failed(errno_cause());
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return read_failed(errno_cause());
  const auto length = static_cast<std::uint64_t>(st.st_size);
  BlockReader reader(source.get(), length);
  char head[12];
  if (!reader.read(0, sizeof head, head)) {
    return reader.error().empty() ? make_error("not a valid RIFF/WAVE file") : read_failed(reader.error());
  }
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return make_error("not a valid RIFF/WAVE file");
  }

  // An ID3 chunk, which some players prefer to the INFO list, gets the same three fields.
  std::vector<id3::Frame> id3_frames;
  const auto retag = [&](std::string_view old_tag) {
    id3_frames = id3::decode_tag(old_tag).value_or(std::vector<id3::Frame>{});
    return id3::retagged(old_tag, title, artist, comment);
  };
  const Kept walked = walk_kept(reader, length, retag, KeptSink{});
  if (!reader.error().empty()) return read_failed(reader.error());
  if (!walked.tag_error.empty()) return write_failed(walked.tag_error);

  std::string info = "INFO" + walked.info_fields;
  // Where the ID3 chunk was the only tag, the list takes over its other fields: readers that
  // prefer the INFO list stop showing the ID3 tag once there is one.
  if (!walked.had_info) {
    for (const id3::CarriedField& field : id3::carried_fields(id3_frames)) {
      if (field.info_id.empty()) continue;
      std::string text;
      for (const std::string& value : field.values) text += (text.empty() ? "" : "; ") + value;
      push_info_subchunk(info, field.info_id, text);
    }
  }
  push_info_subchunk(info, "INAM", title);
  push_info_subchunk(info, "IART", artist);
  push_info_subchunk(info, "ICMT", comment);
  std::string list = "LIST";
  put_u32(list, static_cast<std::uint32_t>(info.size()), Endian::Little);
  list.append(info);

  if (write_error == 0 && walked.is_prefix(length) && length - walked.to <= kMaxInPlaceTail) {
    if (Status s = replace_tail(source.get(), length, walked, head, list); !s) return write_failed(s.error());
    return {};
  }

  auto replacement = ReplacementFile::create(path);
  if (!replacement) {
    // A folder that takes no new file (read-only): where no audio byte has to move, the file is
    // tagged in place, INFO lists before the audio turned into JUNK chunks, which readers skip.
    if (write_error == 0) {
      const Kept junked = walk_kept(reader, length, retag, KeptSink{}, walked.to);
      if (!reader.error().empty()) return read_failed(reader.error());
      if (junked.fits_in_place() && length - junked.to <= kMaxInPlaceTail) {
        if (junked.missing_pad) list.insert(0, 1, '\0');
        if (Status s = replace_tail(source.get(), length, junked, head, list); !s) return write_failed(s.error());
        return {};
      }
    }
    return write_failed(replacement.error());
  }
  ReplacementFile& out = replacement.value();
  // The header's size is known at the end; it is written there.
  if (Status s = out.append(std::string_view(head, sizeof head)); !s) return write_failed(s.error());
  Status copied;
  const auto append = [&](std::string_view bytes) {
    copied = out.append(bytes);
    return static_cast<bool>(copied);
  };
  const Kept copy = walk_kept(reader, length, retag,
                              KeptSink{[&](std::uint64_t from, std::uint64_t to) {
                                         copied = out.append_from(source.get(), from, to - from);
                                         return static_cast<bool>(copied);
                                       },
                                       append, [&] { return append(list); }});
  if (!reader.error().empty()) return read_failed(reader.error());
  if (!copy.tag_error.empty()) return write_failed(copy.tag_error);
  if (!copied) return write_failed(copied.error());
  if (!copy.empty_data) {
    if (walked.missing_pad) list.insert(0, 1, '\0');
    if (Status s = out.append(list); !s) return write_failed(s.error());
  }

  const auto riff_size = container_size(out.size());
  if (!riff_size) return write_failed("the RIFF size would exceed 4294967295 bytes");
  std::string size_field;
  put_u32(size_field, *riff_size, Endian::Little);
  if (Status s = write_at(out.fd(), 4, size_field); !s) return write_failed(s.error());
  if (Status s = out.commit(); !s) return write_failed(s.error());
  return {};
}

}  // namespace tarvel::audio_metadata
