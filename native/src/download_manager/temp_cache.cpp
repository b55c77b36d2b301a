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

Status clear_temp_cache() {
  const fs::path folder = temp_samples_dir();
  if (!is_present(folder)) return {};
  std::error_code error;
  const fs::file_status entry = fs::symlink_status(folder, error);
  if (!error) {
    if (fs::is_symlink(entry)) {
      fs::remove(folder, error);  // the link alone, not what it points to
    } else if (!fs::is_directory(entry)) {
      error = std::make_error_code(std::errc::not_a_directory);
    } else {
      fs::remove_all(folder, error);
    }
  }
  if (error) return make_error("remove_dir_all failed: " + platform::os_error_cause(error));
  return {};
}

}  // namespace tarvel::download_manager
