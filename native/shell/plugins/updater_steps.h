// What installation and restart share: the steps tests watch, and syncing the program's folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell::updater::steps {

// Tells the observer of testing::on_step that `step` was reached.
void reached(std::string_view step);

// Renames and removals in the program's folder reach the disk with the folder.
void sync_folder(const std::filesystem::path& program);

}  // namespace shell::updater::steps
