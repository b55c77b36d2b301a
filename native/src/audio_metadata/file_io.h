// File access shared by the three writers. Every error answered here is a bare cause text
// (the system's message and " (os error N)"); the writers put their own prefix in front.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/replace_file.h"

namespace tarvel::audio_metadata {

// Size of the one buffer through which file bytes are moved or copied.
inline constexpr std::size_t kMoveBlock = 65536;

// The cause text of the calling thread's current errno.
std::string errno_cause();

// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size);

// Writes all of `bytes` at `offset`.
using platform::write_at;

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

// The replacement of the file at `path` (see platform/replace_file.h), with that file's permission
// bits. A `path` that is a symbolic link stands for the file it points at, and a file the user
// made read-only is not replaced.
class ReplacementFile : public platform::ReplacementFile {
 public:
  static Result<ReplacementFile> create(const std::string& path);

 private:
  explicit ReplacementFile(platform::ReplacementFile file) : platform::ReplacementFile(std::move(file)) {}
};

// Flushes the file at `path` to the disk, whichever descriptor changed it in place: a tag write
// answers only once what it wrote is there.
Status flush_file(const std::string& path);

}  // namespace tarvel::audio_metadata
