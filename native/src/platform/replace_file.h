// Writes that survive a power cut. A file is replaced by writing its new content to a temporary
// file beside it (recorded, see temp_files.h), flushing that file's data, renaming it over the
// old one and flushing the folder; so after a cut at any moment the name holds the old content or
// the new, whole, and a call that answered success has its bytes on the disk. Every writer of the
// program goes through here. Errors are bare cause texts (the system's message and
// " (os error N)"); callers put their own prefix in front.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tarvel::platform {

// A new file in the folder of `target` that takes the target's place when committed, and is
// removed again when dropped uncommitted: a failure on the way leaves the target as it was.
// `target` is the file itself (replacement_target resolves links where that matters).
class ReplacementFile {
 public:
  // Makes the temporary file, ".tarvel-<16 hex digits>.part", with `mode` less the umask.
  static Result<ReplacementFile> create(const std::filesystem::path& target, mode_t mode = 0666);
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  int fd() const { return fd_; }
  const std::filesystem::path& target() const { return target_; }
  // How many bytes were appended so far.
  std::uint64_t size() const { return written_; }
  // Appends bytes at the end of what was written so far.
  Status append(std::string_view bytes);
  // Appends `length` bytes of `source` from `offset` (fewer when the source ends first).
  Status append_from(int source, std::uint64_t offset, std::uint64_t length);
  // Flushes the data, renames the file over the target while still holding it, flushes the folder.
  Status commit();

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path temp, int fd);
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

// The whole of `bytes` as the new content of `target`, through a ReplacementFile.
Status replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0666);

// The last steps of a replacement whose temporary file `temp` is open as `fd`: its data flushed,
// renamed over `target`, the folder flushed. For a temporary file of a fixed name that needs no
// record (the record itself); everything else uses ReplacementFile.
Status move_into_place(int fd, const std::filesystem::path& temp, const std::filesystem::path& target);

// Flushes the folder that holds `file`, so that a rename or a removal in it is on the disk.
Status flush_folder(const std::filesystem::path& file);

// Makes `folder` and its missing parents; each new one's name is flushed in its parent, so that
// the files later put in it (which flush their own folder) are reachable after a power cut.
Status create_folders(const std::filesystem::path& folder);

// Writes all of `bytes` at `offset` of an open file.
Status write_at(int fd, std::uint64_t offset, std::string_view bytes);

// Flushes what was written to an open file in place.
Status flush_data(int fd);

// The system calls of the writes above, behind one seam: tests put a stand-in in their place that
// records their order or makes them fail. Each answers as the system call of its name does.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
  virtual ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t size);
  virtual int fdatasync(int fd);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int close(int fd);
};

// The calls in use: the system's, unless a test set others.
FileCalls& file_calls();

namespace testing {

// Puts `calls` in place of the system's (nullptr: the system's again). Not for use while writes run.
void set_file_calls(FileCalls* calls);

}  // namespace testing

}  // namespace tarvel::platform
