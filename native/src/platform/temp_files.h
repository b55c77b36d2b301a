// Our own temporary files beside a user's file: a write puts its new content there and renames
// it over the file. A kill leaves one behind; the next write into that folder removes every one
// that no running write holds.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace tarvel::platform {

// Runs `create`, which makes a new file with O_EXCL and answers its descriptor (or -1 with
// errno), and marks the file as held for as long as the descriptor stays open, in this process
// and in any other.
int create_held_temp(const std::function<int()>& create);

// True for the names of our temporary files: ".tarvel-<16 hex digits>.part" (downloads) and
// ".<name>.tmp-<6 letters or digits>" (tag writes).
bool is_temp_name(std::string_view name);

// Removes from `folder` the temporary files of ours that no running write holds; what cannot be
// read or removed stays, silently.
void remove_leftover_temps(const std::filesystem::path& folder);

}  // namespace tarvel::platform
