// File access shared by the three writers. Every error answered here is a bare cause text
// (the system's message and " (os error N)"); the writers put their own prefix in front.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvel::audio_metadata {

// Size of the one buffer through which file bytes are moved or copied.
inline constexpr std::size_t kMoveBlock = 65536;

// The cause text of the calling thread's current errno.
std::string errno_cause();

// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size);

// Writes all of `bytes` at `offset`.
Status write_at(int fd, std::uint64_t offset, std::string_view bytes);

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  int get() const { return fd_; }
  int release();

 private:
  int fd_;
};

// Opens `path` for reading and, where that is allowed, for writing too, so that a writer that
// changes a file in place needs one descriptor; `write_error` is the errno of opening for writing,
// 0 when that succeeded. Writing is refused (EACCES) for a file the user made read-only and through
// a link that leads out of the write scope, whatever the process's rights; a path that is not a
// regular file fails at once (a pipe's open does not wait for a writer).
FileDescriptor open_to_tag(const std::string& path, int& write_error);

// A new file in the folder of `target` that takes the target's place, with the target's
// permission bits, when committed; removed again when dropped uncommitted. A failure on the way
// therefore leaves the target as it was. A target that is a symbolic link stands for the file it
// points at.
class ReplacementFile {
 public:
  static Result<ReplacementFile> create(const std::string& target);
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  int fd() const { return fd_.get(); }
  // How many bytes were appended so far.
  std::uint64_t size() const { return written_; }
  // Appends bytes at the end of what was written so far.
  Status append(std::string_view bytes);
  // Appends `length` bytes of `source` from `offset` (fewer when the source ends first).
  Status append_from(int source, std::uint64_t offset, std::uint64_t length);
  // Flushes the new file to disk and renames it over the target: without the flush, a power cut
  // could leave a name that leads to an empty or partial file.
  Status commit();

 private:
  ReplacementFile(std::string target, std::string temp, FileDescriptor fd);
  std::string target_;
  std::string temp_;
  FileDescriptor fd_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

}  // namespace tarvel::audio_metadata
