// WAV: every INFO list is cut out and one new INFO list goes after the last kept chunk. Works on
// the chunk structure alone; the audio format and the sample data are never looked at. The kept
// chunks go from the old file to the new one by the kernel's copy, so that memory stays small
// whatever the size of the file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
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

}  // namespace

Status write_wav_info(const std::string& path, const std::string& title, const std::string& artist,
                      const std::string& comment) {
  const auto read_failed = [](const std::string& cause) { return make_error("read wav failed: " + cause); };
  const auto write_failed = [](const std::string& cause) { return make_error("write wav failed: " + cause); };
  FileDescriptor source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

  auto replacement = ReplacementFile::create(path);
  if (!replacement) return write_failed(replacement.error());
  ReplacementFile& out = replacement.value();
  // The header's size is known at the end; it is written there.
  if (Status s = out.append(std::string_view(head, sizeof head)); !s) return write_failed(s.error());

  // Kept chunks that lie one after the other are copied together.
  std::uint64_t run_from = 12;
  std::uint64_t run_to = 12;
  bool missing_pad = false;
  Status copied;
  for_each_chunk(
      length, Endian::Little,
      [&](std::uint64_t offset, char (&header)[8]) { return reader.read(offset, 8, header); },
      [&](const ChunkSpan& chunk) {
        char list_type[4];
        if (std::memcmp(chunk.id.data(), "LIST", 4) == 0 && reader.read(chunk.pos + 8, 4, list_type) &&
            std::memcmp(list_type, "INFO", 4) == 0) {
          return true;
        }
        if (chunk.pos != run_to) {
          copied = out.append_from(source.get(), run_from, run_to - run_from);
          run_from = chunk.pos;
        }
        run_to = chunk.next;
        // A last odd chunk that lost its pad byte would put the INFO list off the even
        // alignment that readers step by.
        missing_pad = chunk.odd() && chunk.end == length;
        return static_cast<bool>(copied);
      });
  if (!reader.error().empty()) return read_failed(reader.error());
  if (copied) copied = out.append_from(source.get(), run_from, run_to - run_from);
  if (!copied) return write_failed(copied.error());

  std::string info = "INFO";
  push_info_subchunk(info, "INAM", title);
  push_info_subchunk(info, "IART", artist);
  push_info_subchunk(info, "ICMT", comment);
  std::string tail = missing_pad ? std::string(1, '\0') : std::string();
  tail.append("LIST");
  put_u32(tail, static_cast<std::uint32_t>(info.size()), Endian::Little);
  tail.append(info);
  if (Status s = out.append(tail); !s) return write_failed(s.error());

  const auto riff_size = container_size(out.size());
  if (!riff_size) return write_failed("the RIFF size would exceed 4294967295 bytes");
  std::string size_field;
  put_u32(size_field, *riff_size, Endian::Little);
  if (Status s = write_at(out.fd(), 4, size_field); !s) return write_failed(s.error());
  if (Status s = out.commit(); !s) return write_failed(s.error());
  return {};
}

}  // namespace tarvel::audio_metadata
