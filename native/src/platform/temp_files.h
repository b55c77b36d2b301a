// Our own temporary files beside a user's file: a write puts its new content there and renames
// it over the file. A kill leaves one behind; the next download into that folder, and the next
// start of the program, remove every one that no running write holds.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace tarvel::platform {

// Runs `create`, which makes a new file in `folder` with O_EXCL and answers its descriptor (or -1
// with errno), and marks the file as held for as long as the descriptor stays open, in this
// process and in any other. The folder is noted in the record first, when one is kept.
int create_held_temp(const std::filesystem::path& folder, const std::function<int()>& create);

// True for the names of our temporary files: ".tarvel-<16 hex digits>.part" (downloads) and
// ".<name>.tmp-<6 letters or digits>" (tag writes).
bool is_temp_name(std::string_view name);

// Removes from `folder` the temporary files of ours that no running write holds; what cannot be
// read or removed stays, silently.
void remove_leftover_temps(const std::filesystem::path& folder);

// The start of the program's housekeeping, in two steps so that the sweep may run on a thread of
// its own beside the writes. From open_temp_record on, each folder that a temporary file is made
// in is noted in the record file at `record`. sweep_temp_folders then sweeps every folder the
// record named at that moment and each of `also`, and leaves in the record the folders where a
// held file remains and those noted meanwhile. A record that cannot be read or written only means
// less is swept.
void open_temp_record(const std::filesystem::path& record);
void sweep_temp_folders(const std::vector<std::filesystem::path>& also);

// open_temp_record, then sweep_temp_folders.
void start_temp_record(const std::filesystem::path& record, const std::vector<std::filesystem::path>& also);

namespace testing {

// Called with each folder before sweep_temp_folders lists it (nothing by default).
void set_before_sweeping(std::function<void(const std::filesystem::path&)> hook);

}  // namespace testing

}  // namespace tarvel::platform
