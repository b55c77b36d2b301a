// A stand-in for the system calls of the program's writes (platform/replace_file.h): each call
// goes to the system and is noted by the last component of its path ("write kick.wav",
// "datasync <temp>", "rename <temp> kick.wav", "fsync pack"; every temporary file of ours is
// "<temp>"), so a test sees their order. It can also play a device that fails: writes after the
// first N, or one kind of call, answer an error and write nothing.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "platform/temp_files.h"

namespace tarvel::testing {

class RecordingFileCalls : public platform::FileCalls {
 public:
  RecordingFileCalls() { platform::testing::set_file_calls(this); }
  ~RecordingFileCalls() override { platform::testing::set_file_calls(nullptr); }
  RecordingFileCalls(const RecordingFileCalls&) = delete;
  RecordingFileCalls& operator=(const RecordingFileCalls&) = delete;

  // What was called so far, in order; a run of writes to one file is noted once.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events that name `name`, in order.
  std::vector<std::string> events_of(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& event : events()) {
      if (event.ends_with(" " + name) || event.find(" " + name + " ") != std::string::npos) found.push_back(event);
    }
    return found;
  }
  // The calls of the replacements of files in `folder`, without those of the temporary-name record.
  std::vector<std::string> replacement_events(const std::string& folder) const {
    std::vector<std::string> found;
    for (const std::string& event : events()) {
      if (event.find("<temp>") != std::string::npos || event == "fsync " + folder) found.push_back(event);
    }
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The writes after the first `writes` fail with ENOSPC, as on a full device; each write takes
  // at most `chunk` bytes, so that a long one is several.
  void fail_writes_after(int writes, std::size_t chunk = 4096) {
    std::lock_guard lock(mutex_);
    writes_left_ = writes;
    chunk_ = chunk;
  }
  // The process is killed as this call is made (before it runs), as by a power cut or SIGKILL.
  void kill_at(const std::string& event) {
    std::lock_guard lock(mutex_);
    kill_at_ = event;
  }
  // Every call of this kind ("datasync", "fsync", "rename") fails with EIO.
  void fail_calls(const std::string& kind) {
    std::lock_guard lock(mutex_);
    failing_ = kind;
  }

  int open(const char* path, int flags, mode_t mode) override {
    const int fd = platform::FileCalls::open(path, flags, mode);
    std::lock_guard lock(mutex_);
    if (fd >= 0) names_[fd] = shown(path);
    if (fd >= 0 && (flags & O_DIRECTORY) == 0) note("open " + names_[fd]);
    return fd;
  }
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    {
      std::lock_guard lock(mutex_);
      note("write " + name_of(fd));
      if (writes_left_ && (*writes_left_)-- <= 0) {
        errno = ENOSPC;
        return -1;
      }
      if (writes_left_) size = std::min(size, chunk_);
    }
    return platform::FileCalls::pwrite(fd, data, size, offset);
  }
  ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t size) override {
    {
      std::lock_guard lock(mutex_);
      note("write " + name_of(out));
      // The copy goes by writes, so that they count.
      if (writes_left_) {
        errno = EXDEV;
        return -1;
      }
    }
    return platform::FileCalls::copy_file_range(in, in_offset, out, out_offset, size);
  }
  int fdatasync(int fd) override { return sync("datasync", fd, [&] { return platform::FileCalls::fdatasync(fd); }); }
  int fsync(int fd) override { return sync("fsync", fd, [&] { return platform::FileCalls::fsync(fd); }); }
  int rename(const char* from, const char* to) override {
    {
      std::lock_guard lock(mutex_);
      note("rename " + shown(from) + " " + shown(to));
      if (failing_ == "rename") {
        errno = EIO;
        return -1;
      }
    }
    return platform::FileCalls::rename(from, to);
  }
  int close(int fd) override {
    {
      std::lock_guard lock(mutex_);
      names_.erase(fd);
    }
    return platform::FileCalls::close(fd);
  }

 private:
  template <class Call>
  int sync(const std::string& kind, int fd, Call call) {
    {
      std::lock_guard lock(mutex_);
      note(kind + " " + name_of(fd));
      if (failing_ == kind) {
        errno = EIO;
        return -1;
      }
    }
    return call();
  }
  static std::string shown(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return platform::is_temp_name(name) ? "<temp>" : name;
  }
  // Files opened elsewhere (the file a tag is written into) are named by what the system says.
  std::string name_of(int fd) const {
    const auto found = names_.find(fd);
    if (found != names_.end()) return found->second;
    std::error_code ec;
    const std::filesystem::path opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? "fd" + std::to_string(fd) : shown(opened);
  }
  void note(const std::string& event) {
    if (event == kill_at_) ::raise(SIGKILL);
    if (events_.empty() || events_.back() != event || !event.starts_with("write ")) events_.push_back(event);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::map<int, std::string> names_;
  std::optional<int> writes_left_;
  std::size_t chunk_ = 0;
  std::string failing_;
  std::string kill_at_;
};

// The steps of a durable replacement of `name` in `folder`, as RecordingFileCalls notes them.
inline std::vector<std::string> replacement_steps(const std::string& name, const std::string& folder) {
  return {"open <temp>", "write <temp>", "datasync <temp>", "rename <temp> " + name, "fsync " + folder};
}

}  // namespace tarvel::testing
