/*
 * Asks the platform layer to show the path and puts "explorer failed: " before a failure's cause.
 */
#include "download_manager/download_manager.h"
#include "platform/platform.h"

namespace tarvel::download_manager {

Status reveal_in_folder(const std::string& path) {
  Status shown = platform::show_in_file_manager(path);
  if (!shown) return make_error("explorer failed: " + shown.error());
  return {};
}

}  // namespace tarvel::download_manager
