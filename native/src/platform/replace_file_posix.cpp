/*
 * Carries out the replacement as a chain: create makes a temporary file beside the target, append
 * and append_from fill it at written_, and commit hands it to finish, which flushes, renames and
 * flushes the folder. An object dropped before the rename removes its temporary file in the
 * destructor. Failures travel through errno and become text in errno_error, so errno must survive
 * until then. The writing calls go through file_calls(), while pread and unlink go straight to the
 * system.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/temp_files.h"

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlock = 65536;

std::atomic<FileCalls*> g_calls{nullptr};

// Call it straight after the failed call, before anything else can change errno.
Error errno_error() { return make_error(os_error_cause(errno)); }

// The rule every replacement follows: the data on the disk before the new name leads to it, the
// folder on the disk before the call answers. `renamed` runs as soon as `temp` is gone.
Status finish(int fd, const fs::path& temp, const fs::path& target, const std::function<void()>& renamed) {
  FileCalls& calls = file_calls();
  if (calls.fdatasync(fd) != 0) return errno_error();
  if (calls.rename(temp.c_str(), target.c_str()) != 0) return errno_error();
  // Runs before the folder flush because that flush can still fail, and by then the temporary name
  // no longer exists.
  renamed();
  return flush_folder(target);
}

}  // namespace

int FileCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileCalls::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}
ssize_t FileCalls::copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t size) {
  return ::copy_file_range(in, in_offset, out, out_offset, size, 0);
}
int FileCalls::fdatasync(int fd) { return ::fdatasync(fd); }
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileCalls::close(int fd) { return ::close(fd); }

FileCalls& file_calls() {
  static FileCalls system;
  FileCalls* const set = g_calls.load();
  return set ? *set : system;
}

namespace testing {
// Only the pointer is kept, so the object must outlive its use here, including by destructors that
// close files.
void set_file_calls(FileCalls* calls) { g_calls.store(calls); }
}  // namespace testing

ReplacementFile::ReplacementFile(fs::path target, fs::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

// Leaves the source with no descriptor and marked committed, so its destructor neither closes nor
// unlinks what now belongs to the new object.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      committed_(std::exchange(other.committed_, true)) {}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) file_calls().close(fd_);
  if (!committed_ && ::unlink(temp_.c_str()) == 0) release_held_temp(temp_);
}

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, mode_t mode) {
  if (holds_nul(target)) return make_error(std::string(kNulInPath));
  // The temporary file must share the target's folder because rename cannot cross file systems. A
  // bare file name has an empty parent, which stands for the current folder.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".tarvel-%08x%08x.part", random(), random());
    fs::path temp = folder / name;
    const int fd = create_held_temp(temp, mode);
    if (fd >= 0) return ReplacementFile(target, std::move(temp), fd);
    // Only a name already taken is worth another draw. After 16 taken names the loop ends with
    // EEXIST still in errno for the return below.
    if (errno != EEXIST) break;
  }
  return errno_error();
}

Status ReplacementFile::append(std::string_view bytes) {
  Status written = write_at(fd_, written_, bytes);
  // After a failure written_ stays put, though part of the bytes may already be in the file.
  if (written) written_ += bytes.size();
  return written;
}

Status ReplacementFile::append_from(int source, std::uint64_t offset, std::uint64_t length) {
  // The kernel's own copy first: no bytes pass through memory, and some file systems share the
  // blocks instead of copying them. Where it cannot copy, the bytes go through a buffer.
  FileCalls& calls = file_calls();
  while (length > 0) {
    auto in = static_cast<off_t>(offset);
    auto out = static_cast<off_t>(written_);
    const ssize_t n = calls.copy_file_range(source, &in, fd_, &out,
                                            static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30)));
    if (n < 0 && errno == EINTR) continue;
    // Neither an error nor 0 is final here. The counters hold what was copied so far, so the
    // buffered loop resumes at that point and finds out itself whether the source has ended or a
    // real error remains.
    if (n <= 0) break;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  std::string block;
  while (length > 0) {
    block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBlock)));
    const ssize_t n = ::pread(source, block.data(), block.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    if (n == 0) break;
    if (Status s = append(std::string_view(block.data(), static_cast<std::size_t>(n))); !s) return s;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status ReplacementFile::commit() {
  // Renamed while still open, so that it is held until it has its final name.
  Status done = finish(fd_, temp_, target_, [this] {
    committed_ = true;
    release_held_temp(temp_);
  });
  // Not renamed: the descriptor stays open and the destructor closes it and removes the temporary
  // file. Past this point the target has its new content, even if an error from the folder flush
  // or the close is returned.
  if (!committed_) return done;
  const int closed = file_calls().close(std::exchange(fd_, -1));
  if (done && closed != 0) return errno_error();
  return done;
}

Status replace_file(const fs::path& target, std::string_view bytes, mode_t mode) {
  auto file = ReplacementFile::create(target, mode);
  if (!file) return make_error(file.error());
  if (Status written = file.value().append(bytes); !written) return written;
  return file.value().commit();
}

// Folders of file systems that cannot flush them (EINVAL) have nothing more to wait for.
Status flush_folder(const fs::path& file) {
  FileCalls& calls = file_calls();
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno_error();
  const bool flushed = calls.fsync(fd) == 0 || errno == EINVAL;
  // close may overwrite errno, so the value from fsync is put back for errno_error.
  const int error = errno;
  calls.close(fd);
  errno = error;
  if (!flushed) return errno_error();
  return {};
}

Status create_folders(const fs::path& folder) {
  std::vector<fs::path> made;
  std::error_code error;
  // The missing folders must be noted before they are made, as afterwards new and old look alike.
  // For /a/b/c with only /a present, `made` holds /a/b/c, then /a/b; the reverse walk below
  // flushes /a first, then /a/b.
  for (fs::path at = folder; at.has_relative_path() && !fs::exists(fs::symlink_status(at, error));
       at = at.parent_path()) {
    made.push_back(at);
  }
  fs::create_directories(folder, error);
  if (error) return make_error(os_error_cause(error));
  for (auto at = made.rbegin(); at != made.rend(); ++at) {
    if (Status flushed = flush_folder(*at); !flushed) return flushed;
  }
  return {};
}

Status move_into_place(int fd, const fs::path& temp, const fs::path& target) {
  return finish(fd, temp, target, [] {});
}

Status write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  FileCalls& calls = file_calls();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write continues where it stopped: if 4 of 10 bytes at offset 100 are taken, the next
    // call writes 6 at 104.
    const ssize_t n = calls.pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied for the text; retrying could loop
      // forever.
      if (n == 0) errno = EIO;
      return errno_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status flush_data(int fd) {
  if (file_calls().fdatasync(fd) != 0) return errno_error();
  return {};
}

}  // namespace tarvel::platform
