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

// Held while a temporary file is made and locked, and while a folder is swept: a sweep never
// sees a file of this process between its creation and its lock.
std::mutex g_sweep;

namespace fs = std::filesystem;

// The record of the folders that temporary files were made in, and the folders noted in it during
// this run; both guarded by g_sweep. No record path: nothing is noted.
fs::path g_record;
std::set<std::string> g_noted;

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

// Notes the folder of a new temporary file in the record, once per run; g_sweep is held.
void note_folder(const fs::path& folder) {
  if (g_record.empty()) return;
  std::error_code ec;
  const fs::path real = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
  if (ec || !g_noted.insert(real.native()).second) return;
  const int fd = ::open(g_record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = record_line(real.native());
  (void)!::write(fd, line.data(), line.size());  // one short append: all of it or nothing
  ::close(fd);
}

// Removes our unheld temporary files from `folder`; g_sweep is held. True when some of ours stay
// (held by a running write, or not removable).
bool sweep_folder(const fs::path& folder) {
  bool left = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    if (!is_temp_name(entry.path().filename().native())) continue;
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
  std::lock_guard lock(g_sweep);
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

void remove_leftover_temps(const std::filesystem::path& folder) {
  std::lock_guard lock(g_sweep);
  sweep_folder(folder);
}

void start_temp_record(const std::filesystem::path& record, const std::vector<std::filesystem::path>& also) {
  std::lock_guard lock(g_sweep);
  std::vector<fs::path> folders = read_record(record);
  const std::size_t recorded = folders.size();
  folders.insert(folders.end(), also.begin(), also.end());
  std::set<std::string> seen;
  std::string kept;
  g_noted.clear();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const fs::path& folder = folders[i];
    if (folder.empty() || !seen.insert(folder.native()).second) continue;
    std::error_code ec;
    // A recorded folder was a real one when it was noted; a link in its place now leads elsewhere.
    const auto status = i < recorded ? fs::symlink_status(folder, ec) : fs::status(folder, ec);
    if (!fs::is_directory(status) || !sweep_folder(folder)) continue;
    const fs::path real = fs::canonical(folder, ec);
    if (ec || !g_noted.insert(real.native()).second) continue;
    kept += record_line(real.native());
  }
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, kept.data(), kept.size());
    ::close(fd);
    g_record = record;
  }
}

}  // namespace tarvel::platform
