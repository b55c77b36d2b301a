// WAV: every INFO list is cut out and one new INFO list goes after the last kept chunk. Works on
// the chunk structure alone; the audio format and the sample data are never looked at. When the
// INFO lists are all at the end already (or there is none), only the end of the file and the size
// field change, and that is done in the file itself. Otherwise the kept chunks go from the old
// file to a new one by the kernel's copy, so that memory stays small whatever the size of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/file_io.h"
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
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::uint64_t length_;
  std::string block_;
  std::uint64_t block_at_ = std::numeric_limits<std::uint64_t>::max();
  std::string error_;
};

// What a walk kept: the stretches of kept chunks that lie one after the other.
struct Kept {
  std::uint64_t stretches = 0;
  std::uint64_t from = 12;       // where the first stretch begins
  std::uint64_t to = 12;         // where the last stretch ends
  std::uint64_t walked_to = 12;  // where the walk stopped: bytes beyond are a remnant
  bool missing_pad = false;
  // True when the kept bytes are the file from offset 12 up to `to` and what follows is INFO
  // lists alone: the new file is then the old one up to `to` with a new INFO list.
  bool is_prefix(std::uint64_t length) const {
    return (stretches == 0 || (stretches == 1 && from == 12)) && walked_to == length && !missing_pad;
  }
};

// Walks the chunks, drops every INFO list with its pad byte and hands each stretch of kept chunks
// to `keep`, which answers false to stop.
Kept walk_kept(BlockReader& reader, std::uint64_t length,
               const std::function<bool(std::uint64_t from, std::uint64_t to)>& keep) {
  Kept kept;
  bool kept_going = true;
  for_each_chunk(
      length, Endian::Little,
      [&](std::uint64_t offset, char (&header)[8]) { return reader.read(offset, 8, header); },
      [&](const ChunkSpan& chunk) {
        kept.walked_to = chunk.next;
        char list_type[4];
        if (std::memcmp(chunk.id.data(), "LIST", 4) == 0 && reader.read(chunk.pos + 8, 4, list_type) &&
            std::memcmp(list_type, "INFO", 4) == 0) {
          return true;
        }
        if (kept.stretches == 0 || chunk.pos != kept.to) {
          if (kept.stretches > 0) kept_going = keep(kept.from, kept.to);
          kept.from = chunk.pos;
          ++kept.stretches;
        }
        kept.to = chunk.next;
        // A last odd chunk that lost its pad byte would put the INFO list off the even
        // alignment that readers step by.
        kept.missing_pad = chunk.odd() && chunk.end == length;
        return kept_going;
      });
  if (kept_going && kept.stretches > 0) keep(kept.from, kept.to);
  return kept;
}

// An old tail longer than this takes the copy road: it is held in memory to be put back.
constexpr std::uint64_t kMaxInPlaceTail = kMoveBlock;

// Replaces what follows the kept bytes (old INFO lists, or nothing) with `list` in the file itself;
// no audio byte moves. Ordered so that a kill between two calls leaves the old tag or the new:
// a growing file gets its size field first and then the list in one write (the longer size only
// reaches into bytes that the write adds); otherwise the list comes first, then the size field,
// then the cut. A failure puts the old bytes back. Not flushed, like the MP3 writer's road in place:
// a power cut can touch only these few bytes, while a flush would write out the whole file that
// the download has just left in the page cache.
Status replace_tail(int fd, std::uint64_t length, std::uint64_t kept_to, const char (&head)[12],
                    const std::string& list) {
  const std::uint64_t new_length = kept_to + list.size();
  const auto riff_size = container_size(new_length);
  if (!riff_size) return make_error("the RIFF size would exceed 4294967295 bytes");
  auto old_tail = read_at(fd, kept_to, static_cast<std::size_t>(length - kept_to));
  if (!old_tail) return make_error(old_tail.error());
  std::string size_field;
  put_u32(size_field, *riff_size, Endian::Little);
  Status done;
  if (new_length > length) {
    done = write_at(fd, 4, size_field);
    if (done) done = write_at(fd, kept_to, list);
  } else {
    done = write_at(fd, kept_to, list);
    if (done) done = write_at(fd, 4, size_field);
    if (done && new_length < length && ::ftruncate(fd, static_cast<off_t>(new_length)) != 0) {
      done = make_error(errno_cause());
    }
  }
  if (!done) {
    (void)write_at(fd, kept_to, old_tail.value());
    (void)::ftruncate(fd, static_cast<off_t>(length));
    (void)write_at(fd, 4, std::string_view(head + 4, 4));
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

  std::string info = "INFO";
  push_info_subchunk(info, "INAM", title);
  push_info_subchunk(info, "IART", artist);
  push_info_subchunk(info, "ICMT", comment);
  std::string list = "LIST";
  put_u32(list, static_cast<std::uint32_t>(info.size()), Endian::Little);
  list.append(info);

  const Kept walked = walk_kept(reader, length, [](std::uint64_t, std::uint64_t) { return true; });
  if (!reader.error().empty()) return read_failed(reader.error());
  if (write_error == 0 && walked.is_prefix(length) && length - walked.to <= kMaxInPlaceTail) {
    if (Status s = replace_tail(source.get(), length, walked.to, head, list); !s) return write_failed(s.error());
    return {};
  }

  auto replacement = ReplacementFile::create(path);
  if (!replacement) return write_failed(replacement.error());
  ReplacementFile& out = replacement.value();
  // The header's size is known at the end; it is written there.
  if (Status s = out.append(std::string_view(head, sizeof head)); !s) return write_failed(s.error());
  Status copied;
  walk_kept(reader, length, [&](std::uint64_t from, std::uint64_t to) {
    copied = out.append_from(source.get(), from, to - from);
    return static_cast<bool>(copied);
  });
  if (!reader.error().empty()) return read_failed(reader.error());
  if (!copied) return write_failed(copied.error());
  if (walked.missing_pad) list.insert(0, 1, '\0');
  if (Status s = out.append(list); !s) return write_failed(s.error());

  const auto riff_size = container_size(out.size());
  if (!riff_size) return write_failed("the RIFF size would exceed 4294967295 bytes");
  std::string size_field;
  put_u32(size_field, *riff_size, Endian::Little);
  if (Status s = write_at(out.fd(), 4, size_field); !s) return write_failed(s.error());
  if (Status s = out.commit(); !s) return write_failed(s.error());
  return {};
}

}  // namespace tarvel::audio_metadata
