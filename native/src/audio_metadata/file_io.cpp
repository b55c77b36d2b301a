/*
 * Supplies the descriptor handling that the tag writers build on: reading at an offset, opening a
 * file to be tagged, preparing its replacement and flushing it. Failures come back as bare cause
 * texts, except in open_to_tag(), which leaves the cause in errno and reports refused writing
 * separately.
 */
#include "audio_metadata/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/platform.h"
#include "platform/temp_files.h"

namespace tarvel::audio_metadata {

std::string errno_cause() { return platform::os_error_cause(errno); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Closes the descriptor held so far, which would leak otherwise; self-assignment must not close
  // its own.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so the destructor of a moved-from object closes nothing.
int FileDescriptor::release() { return std::exchange(fd_, -1); }

Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_cause());
    }
    // End of file: the string is cut to what was read, so 10 bytes asked for with 4 left give 4
    // and no error. Callers must check the size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

FileDescriptor open_to_tag(const std::string& path, int& write_error) {
  // Not blocking: a pipe or a device under the name must not hold the call up.
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  write_error = fd.get() >= 0 ? 0 : errno;
  // A file that cannot be written is still opened for reading; the caller decides later whether
  // write_error matters.
  if (write_error != 0) fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return FileDescriptor();
  if (!S_ISREG(st.st_mode)) {
    // Only a regular file can be read and written at an offset.
    errno = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
    return FileDescriptor();
  }
  if (write_error == 0) write_error = platform::write_refusal(st);
  if (write_error == 0) write_error = platform::link_refusal(path);
  return fd;
}

Result<ReplacementFile> ReplacementFile::create(const std::string& path) {
  auto target = platform::replacement_target(path);
  if (!target) return make_error(target.error());
  auto file = platform::ReplacementFile::create(target.value(), 0600);
  if (!file) return make_error(file.error());
  ReplacementFile replacement(std::move(file).value());
  struct stat st {};
  // fchmod() is not subject to the umask, unlike a mode given at creation. The mask drops the file
  // type: 0100644 becomes 0644. If stat() fails, the mode is left as created.
  if (::stat(replacement.target().c_str(), &st) == 0 && ::fchmod(replacement.fd(), st.st_mode & 07777) != 0) {
    return make_error(errno_cause());
  }
  return replacement;
}

Status flush_file(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return make_error(errno_cause());
  return platform::flush_data(fd.get());
}

}  // namespace tarvel::audio_metadata
