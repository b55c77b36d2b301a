#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace tarvel::platform {
namespace {

// Held while a temporary file is made and locked, and while a folder is swept: a sweep never
// sees a file of this process between its creation and its lock.
std::mutex g_sweep;

bool all_of(std::string_view text, int (*test)(int)) {
  return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

int create_held_temp(const std::function<int()>& create) {
  std::lock_guard lock(g_sweep);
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
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    if (!is_temp_name(entry.path().filename().native())) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // A regular file that no write holds; the lock is kept while it is removed.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(entry.path().c_str());
    }
    ::close(fd);
  }
}

}  // namespace tarvel::platform
