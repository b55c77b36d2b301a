#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <array>
#include <cerrno>

#include "download_manager/download_manager.h"
#include "download_manager/file_steps.h"
#include "platform/platform.h"

namespace tarvel::download_manager {

namespace fs = std::filesystem;

bool is_present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

Status create_folder(const fs::path& folder) {
  if (folder.empty()) return {};
  if (platform::holds_nul(folder)) return make_error("create_dir failed: " + std::string(platform::kNulInPath));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return make_error("create_dir failed: " + platform::os_error_cause(error));
  return {};
}

fs::path temp_samples_dir() { return platform::temp_dir() / "tarvel_samples"; }

namespace {

// What stands at a cache folder's name, as seen without following a link.
enum class Found { Absent, OwnFolder, OwnOther, OwnLink, NotOwn };

#if defined(_WIN32)
// The temporary folder is the user's own there: only a link or a file is refused.
Found inspect(const fs::path& folder) {
  std::error_code error;
  const fs::file_status entry = fs::symlink_status(folder, error);
  if (error || !fs::exists(entry)) return Found::Absent;
  if (fs::is_symlink(entry)) return Found::OwnLink;
  return fs::is_directory(entry) ? Found::OwnFolder : Found::OwnOther;
}

int make_private_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directory(folder, error);
  return error ? error.value() : 0;
}

std::string user_id() { return "user"; }
#else
int make_private_folder(const fs::path& folder) {
  return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

std::string user_id() { return std::to_string(::geteuid()); }

Found inspect(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return errno == ENOENT ? Found::Absent : Found::NotOwn;
  if (info.st_uid != ::geteuid()) return Found::NotOwn;
  if (S_ISLNK(info.st_mode)) return Found::OwnLink;
  if (!S_ISDIR(info.st_mode)) return Found::OwnOther;
  // Open to others, it may hold what they put there.
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return Found::NotOwn;
  return Found::OwnFolder;
}
#endif

// The fixed name, then a private one for when another account holds the fixed one.
std::array<fs::path, 2> candidates() {
  const fs::path fixed = temp_samples_dir();
  return {fixed, fixed.parent_path() / ("tarvel_samples-" + user_id())};
}

}  // namespace

Result<fs::path> open_temp_samples_dir() {
  const auto names = candidates();
  if (platform::holds_nul(names[0])) {
    return make_error("create_dir failed: " + std::string(platform::kNulInPath));
  }
  if (Status parent = create_folder(names[0].parent_path()); !parent) return make_error(parent.error());
  for (const fs::path& folder : names) {
    const int made = make_private_folder(folder);
    switch (inspect(folder)) {
      case Found::OwnFolder:
        return folder;
      case Found::OwnOther:
        return make_error("create_dir failed: " + platform::os_error_cause(ENOTDIR));
      case Found::Absent:
        return make_error("create_dir failed: " + platform::os_error_cause(made ? made : ENOENT));
      case Found::OwnLink:
      case Found::NotOwn:
        break;  // never used as it stands: the next name
    }
  }
  return make_error("create_dir failed: " + names[1].string() +
                    " belongs to another account or is open to others");
}

Status clear_temp_cache() {
  for (const fs::path& folder : candidates()) {
    std::error_code error;
    switch (inspect(folder)) {
      case Found::OwnFolder:
        fs::remove_all(folder, error);
        break;
      case Found::OwnLink:
        fs::remove(folder, error);  // the link alone, not what it points to
        break;
      case Found::OwnOther:
        error = std::make_error_code(std::errc::not_a_directory);
        break;
      case Found::Absent:
      case Found::NotOwn:
        break;  // another account's folder is left alone
    }
    if (error) return make_error("remove_dir_all failed: " + platform::os_error_cause(error));
  }
  return {};
}

}  // namespace tarvel::download_manager
