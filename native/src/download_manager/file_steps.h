// File-system steps shared by the download commands.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace tarvel::download_manager {

// True when the file system reports attributes for `path`, links followed; any failure is absence.
bool is_present(const std::filesystem::path& path);

// Creates `folder` with its missing parents; an existing folder or an empty path is no error.
// Error: "create_dir failed: " and the cause.
Status create_folder(const std::filesystem::path& folder);

}  // namespace tarvel::download_manager
