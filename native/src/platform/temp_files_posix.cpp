#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;

// What the housekeeping keeps for the run. Never destroyed: the start's sweep may still be
// listing a slow folder on its own thread while the program ends.
struct State {
  // Held while a temporary file is made and locked, and while a swept file is checked and
  // removed: a sweep never sees a file of this process between its creation and its lock.
  std::mutex mutex;
  // The record of the folders that temporary files were made in (none: nothing is noted), the
  // folders noted in it during this run, and those it named when the run began.
  fs::path record;
  std::set<std::string> noted;
  std::vector<fs::path> recorded;
  std::function<void(const fs::path&)> before_sweeping;
};

State& state() {
  static State* const instance = new State;
  return *instance;
}

// A record larger than this is not ours to read (it holds one short line per folder).
constexpr std::uintmax_t kMaxRecord = 1 << 20;

bool all_of(std::string_view text, int (*test)(int)) {
  return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// One folder per line, its path's bytes in hex, so that any name fits on a line.
std::string record_line(const std::string& path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string line;
  for (const char c : path) {
    line += kDigits[static_cast<unsigned char>(c) >> 4];
    line += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return line + '\n';
}

std::vector<fs::path> read_record(const fs::path& record) {
  std::vector<fs::path> folders;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(record, ec)) || fs::file_size(record, ec) > kMaxRecord) return folders;
  std::ifstream in(record, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.size() % 2 != 0 || !all_of(line, ::isxdigit)) continue;
    std::string path;
    for (std::size_t i = 0; i < line.size(); i += 2) path += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    if (path.find('\0') == std::string::npos && path.starts_with('/')) folders.emplace_back(path);
  }
  return folders;
}

// Notes the folder of a new temporary file in the record, once per run; the state's mutex is held.
void note_folder(const fs::path& folder) {
  State& s = state();
  if (s.record.empty()) return;
  std::error_code ec;
  const fs::path real = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
  if (ec || !s.noted.insert(real.native()).second) return;
  const int fd = ::open(s.record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = record_line(real.native());
  (void)!::write(fd, line.data(), line.size());  // one short append: all of it or nothing
  ::close(fd);
}

// Removes our unheld temporary files from `folder`. True when some of ours stay (held by a running
// write, or not removable). The listing runs unlocked, so that a slow folder holds up no write;
// each file is checked and removed under the lock.
bool sweep_folder(const fs::path& folder) {
  bool left = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    if (!is_temp_name(entry.path().filename().native())) continue;
    std::lock_guard lock(state().mutex);
    // Links are not followed, and only regular files go.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    struct stat named {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      // The lock is kept while the file is removed, and the name must still be that file.
      const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(entry.path().c_str(), &named) == 0 &&
                        named.st_dev == info.st_dev && named.st_ino == info.st_ino &&
                        ::unlink(entry.path().c_str()) == 0;
      left = left || !gone;
    }
    ::close(fd);
  }
  return left;
}

}  // namespace

int create_held_temp(const std::filesystem::path& folder, const std::function<int()>& create) {
  std::lock_guard lock(state().mutex);
  note_folder(folder);
  const int fd = create();
  if (fd >= 0) ::flock(fd, LOCK_EX);  // a new file: nobody holds it yet
  return fd;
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

void remove_leftover_temps(const std::filesystem::path& folder) { sweep_folder(folder); }

void open_temp_record(const std::filesystem::path& record) {
  std::vector<fs::path> recorded = read_record(record);
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.record = record;
  s.noted.clear();
  s.recorded = std::move(recorded);
}

void sweep_temp_folders(const std::vector<std::filesystem::path>& also) {
  State& s = state();
  std::vector<fs::path> folders;
  std::function<void(const fs::path&)> before_sweeping;
  {
    std::lock_guard lock(s.mutex);
    folders = s.recorded;
    before_sweeping = s.before_sweeping;
  }
  const std::size_t recorded = folders.size();
  folders.insert(folders.end(), also.begin(), also.end());
  std::set<std::string> seen;
  std::set<std::string> kept;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const fs::path& folder = folders[i];
    if (folder.empty() || !seen.insert(folder.native()).second) continue;
    if (before_sweeping) before_sweeping(folder);
    std::error_code ec;
    // A recorded folder was a real one when it was noted; a link in its place now leads elsewhere.
    const auto status = i < recorded ? fs::symlink_status(folder, ec) : fs::status(folder, ec);
    if (!fs::is_directory(status) || !sweep_folder(folder)) continue;
    const fs::path real = fs::canonical(folder, ec);
    if (!ec) kept.insert(real.native());
  }
  // The record now names the folders where a held file stays and those noted while the sweep ran.
  std::lock_guard lock(s.mutex);
  s.noted.insert(kept.begin(), kept.end());
  std::string lines;
  for (const std::string& folder : s.noted) lines += record_line(folder);
  const int fd = ::open(s.record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, lines.data(), lines.size());
    ::close(fd);
  }
}

void start_temp_record(const std::filesystem::path& record, const std::vector<std::filesystem::path>& also) {
  open_temp_record(record);
  sweep_temp_folders(also);
}

namespace testing {

void set_before_sweeping(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(state().mutex);
  state().before_sweeping = std::move(hook);
}

}  // namespace testing

}  // namespace tarvel::platform
