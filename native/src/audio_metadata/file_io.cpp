#include "audio_metadata/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "platform/platform.h"
#include "platform/temp_files.h"

namespace tarvel::audio_metadata {

std::string errno_cause() { return platform::os_error_cause(errno); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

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
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Status write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_cause());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

FileDescriptor open_to_tag(const std::string& path, int& write_error) {
  // Not blocking: a pipe or a device under the name must not hold the call up.
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  write_error = fd.get() >= 0 ? 0 : errno;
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

ReplacementFile::ReplacementFile(std::string target, std::string temp, FileDescriptor fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      written_(other.written_),
      committed_(std::exchange(other.committed_, true)) {}

ReplacementFile::~ReplacementFile() {
  if (!committed_ && ::unlink(temp_.c_str()) == 0) platform::release_held_temp(temp_);
}

Result<ReplacementFile> ReplacementFile::create(const std::string& path) {
  // Through a symbolic link the file it points at is replaced, not the link; a file the user made
  // read-only is not replaced at all.
  auto real = platform::replacement_target(path);
  if (!real) return make_error(real.error());
  const std::string target = real.value().native();
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string temp;
  FileDescriptor fd;
  for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
    temp = folder + "." + name + ".tmp-";
    for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
    fd = FileDescriptor(platform::create_held_temp(temp, 0600));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) return make_error(errno_cause());
  ReplacementFile file(target, temp, std::move(fd));
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(file.fd(), st.st_mode & 07777) != 0) {
    return make_error(errno_cause());
  }
  return file;
}

Status ReplacementFile::append(std::string_view bytes) {
  Status written = write_at(fd(), written_, bytes);
  if (written) written_ += bytes.size();
  return written;
}

Status ReplacementFile::append_from(int source, std::uint64_t offset, std::uint64_t length) {
  // The kernel's own copy first: no bytes pass through memory, and some file systems share the
  // blocks instead of copying them. Where it cannot copy, the bytes go through a buffer.
  while (length > 0) {
    auto in = static_cast<off_t>(offset);
    auto out = static_cast<off_t>(written_);
    const ssize_t n = ::copy_file_range(source, &in, fd(), &out,
                                        static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  while (length > 0) {
    auto block = read_at(source, offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, kMoveBlock)));
    if (!block) return make_error(block.error());
    if (block.value().empty()) break;
    if (Status s = append(block.value()); !s) return s;
    offset += block.value().size();
    length -= block.value().size();
  }
  return {};
}

Status ReplacementFile::commit() {
  if (::fsync(fd()) != 0) return make_error(errno_cause());
  // Renamed while still open, so that it is held until it has its final name.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return make_error(errno_cause());
  committed_ = true;
  platform::release_held_temp(temp_);
  if (::close(fd_.release()) != 0) return make_error(errno_cause());
  return {};
}

}  // namespace tarvel::audio_metadata
