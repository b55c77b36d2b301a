#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/replace_file.h"

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;

// What the housekeeping keeps for the run. Never destroyed: the start's sweep may still be
// working in a slow folder on its own thread while the program ends.
struct State {
  // Held while a temporary file is made and locked, and while a swept file is checked and
  // removed: a sweep never sees a file of this process between its creation and its lock.
  std::mutex mutex;
  // The record (none: nothing is written), the leftovers it named that are not swept yet, and the
  // temporary files this process holds, by the path their maker uses, each with its real path.
  fs::path record;
  std::set<std::string> left;
  std::map<std::string, std::string> held;
  std::function<void(const fs::path&)> before_sweeping;
};

State& state() {
  static State* const instance = new State;
  return *instance;
}

// A record larger than this is not ours to read (it holds one short line per file).
constexpr std::uintmax_t kMaxRecord = 1 << 20;

bool all_of(std::string_view text, int (*test)(int)) {
  return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// One file per line, its path's bytes in hex, so that any name fits on a line.
std::string record_line(const std::string& path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string line;
  for (const char c : path) {
    line += kDigits[static_cast<unsigned char>(c) >> 4];
    line += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return line + '\n';
}

// The recorded paths that name a temporary file of ours by its full path.
std::set<std::string> read_record(const fs::path& record) {
  std::set<std::string> files;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(record, ec)) || fs::file_size(record, ec) > kMaxRecord) return files;
  std::ifstream in(record, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.size() % 2 != 0 || !all_of(line, ::isxdigit)) continue;
    std::string path;
    for (std::size_t i = 0; i < line.size(); i += 2) path += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    if (path.find('\0') == std::string::npos && path.starts_with('/') &&
        is_temp_name(fs::path(path).filename().native())) {
      files.insert(path);
    }
  }
  return files;
}

// Writes the leftovers not swept yet and the files held now into the record, whole: a new record
// is renamed over the old one. A record that names a new file is on the disk before the file is
// made, as every replacement is; one that only drops names need not wait for the disk (a name
// left over after a power cut names a file that is gone). The new record's own temporary file has
// a fixed name, so it needs no record. The state's mutex is held.
enum class Change { names_added, names_dropped };
void write_record(Change change) {
  State& s = state();
  if (s.record.empty()) return;
  std::set<std::string> files = s.left;
  for (const auto& [used, real] : s.held) files.insert(real);
  std::string lines;
  for (const std::string& file : files) lines += record_line(file);
  const fs::path next = s.record.native() + ".new";
  FileCalls& calls = file_calls();
  const int fd = calls.open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write_at(fd, 0, lines) &&
                       (change == Change::names_added ? static_cast<bool>(move_into_place(fd, next, s.record))
                                                      : calls.rename(next.c_str(), s.record.c_str()) == 0);
  calls.close(fd);
  if (!written) ::unlink(next.c_str());
}

// Removes one recorded leftover, in a folder that is still the one recorded, unless a running
// write holds it; the state's mutex is held. Answers whether its name may leave the record: it is
// gone, or it is no longer a file of ours.
bool remove_leftover(const std::string& path) {
  // Links are not followed, and only regular files go.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != EACCES && errno != EINTR;
  struct stat info {};
  struct stat named {};
  bool done = true;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // The lock is kept while the file is removed, and the name must still be that file.
    done = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           named.st_dev == info.st_dev && named.st_ino == info.st_ino && ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

int create_held_temp(const std::filesystem::path& temp, mode_t mode) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const fs::path folder = temp.parent_path().empty() ? fs::path(".") : temp.parent_path();
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec) / temp.filename();
  // Noted first: a kill right after the file is made leaves a name that the record holds.
  if (!ec && s.held.emplace(temp.native(), real.native()).second) write_record(Change::names_added);
  const int fd = file_calls().open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    ::flock(fd, LOCK_EX);  // a new file: nobody holds it yet
    return fd;
  }
  const int error = errno;
  if (s.held.erase(temp.native()) > 0) write_record(Change::names_dropped);
  errno = error;
  return -1;
}

void release_held_temp(const std::filesystem::path& temp) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.held.erase(temp.native()) > 0) write_record(Change::names_dropped);
}

bool is_temp_name(std::string_view name) {
  constexpr std::string_view kDownload = ".tarvel-";
  constexpr std::string_view kPart = ".part";
  if (name.size() == kDownload.size() + 16 + kPart.size() && name.starts_with(kDownload) &&
      name.ends_with(kPart)) {
    return all_of(name.substr(kDownload.size(), 16), ::isxdigit);
  }
  constexpr std::string_view kTag = ".tmp-";
  const std::size_t tag = name.rfind(kTag);
  return name.starts_with('.') && tag != std::string_view::npos && tag > 1 &&
         name.size() == tag + kTag.size() + 6 && all_of(name.substr(tag + kTag.size()), ::isalnum);
}

void remove_leftover_temps(const std::filesystem::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  bool changed = false;
  for (auto it = s.left.begin(); it != s.left.end();) {
    if (fs::path(*it).parent_path() == real && remove_leftover(*it)) {
      it = s.left.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) write_record(Change::names_dropped);
}

void open_temp_record(const std::filesystem::path& record) {
  std::set<std::string> left = read_record(record);
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.record = record;
  s.left = std::move(left);
  write_record(Change::names_added);
}

void sweep_temp_folders() {
  State& s = state();
  std::map<fs::path, std::vector<std::string>> folders;
  std::function<void(const fs::path&)> before_sweeping;
  {
    std::lock_guard lock(s.mutex);
    for (const std::string& file : s.left) folders[fs::path(file).parent_path()].push_back(file);
    before_sweeping = s.before_sweeping;
  }
  for (const auto& [folder, files] : folders) {
    if (before_sweeping) before_sweeping(folder);
    // A folder out of reach (an unplugged drive) keeps its names for a later start. The recorded
    // folder was a real one: a link put in its place now leads elsewhere.
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) continue;
    const bool same_folder = real == folder;
    std::lock_guard lock(s.mutex);
    for (const std::string& file : files) {
      if (s.left.contains(file) && (!same_folder || remove_leftover(file))) s.left.erase(file);
    }
  }
  std::lock_guard lock(s.mutex);
  write_record(Change::names_dropped);
}

void start_temp_record(const std::filesystem::path& record) {
  open_temp_record(record);
  sweep_temp_folders();
}

namespace {

std::mutex g_scope_mutex;
std::function<bool(const fs::path&)> g_write_scope;

// Follows the links at `path` to their end, a dangling one included: answers the errno of a
// failure, else 0 with the file reached in `target`, its status in `status` (st_mode 0 when
// nothing is there) and whether a link was followed in `linked`.
int follow_links(const fs::path& path, fs::path& target, struct stat& status, bool& linked) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  target = path;
  linked = false;
  for (int links = 0;; ++links) {
    if (::lstat(target.c_str(), &status) != 0) {
      status.st_mode = 0;
      return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISLNK(status.st_mode)) return 0;
    if (links == kMaxLinks) return ELOOP;
    std::error_code ec;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return ec.value();
    target = next.is_absolute() ? next : target.parent_path() / next;
    linked = true;
  }
}

// EACCES when a link was followed to a place out of the write scope.
int scope_refusal(const fs::path& target, bool linked) {
  if (!linked) return 0;
  std::function<bool(const fs::path&)> allows;
  {
    std::lock_guard lock(g_scope_mutex);
    allows = g_write_scope;
  }
  std::error_code ec;
  return !allows || allows(fs::absolute(target, ec).lexically_normal()) ? 0 : EACCES;
}

}  // namespace

Result<std::filesystem::path> replacement_target(const std::filesystem::path& path) {
  fs::path target;
  struct stat status {};
  bool linked = false;
  if (const int failed = follow_links(path, target, status, linked)) return make_error(os_error_cause(failed));
  if (const int refused = scope_refusal(target, linked)) return make_error(os_error_cause(refused));
  if (status.st_mode == 0) return target;  // a new file: nothing to protect
  if (const int refused = write_refusal(status)) return make_error(os_error_cause(refused));
  if (S_ISREG(status.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return make_error(os_error_cause(errno));
  }
  return target;
}

void set_write_scope(std::function<bool(const std::filesystem::path&)> allows) {
  std::lock_guard lock(g_scope_mutex);
  g_write_scope = std::move(allows);
}

int link_refusal(const std::filesystem::path& path) {
  fs::path target;
  struct stat status {};
  bool linked = false;
  if (const int failed = follow_links(path, target, status, linked)) return failed;
  return scope_refusal(target, linked);
}

int write_refusal(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? EACCES : 0;
}

namespace testing {

void set_before_sweeping(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(state().mutex);
  state().before_sweeping = std::move(hook);
}

}  // namespace testing

}  // namespace tarvel::platform
