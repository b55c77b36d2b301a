// Our own temporary files beside a user's file: a write puts its new content there and renames
// it over the file. The program writes each one's name into a record before it makes the file and
// takes it out again once the file is renamed or removed, so that what a kill leaves behind is
// known by name: the next start, and the next download into that folder, remove those files and
// never another program's file that only looks like one of ours.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace tarvel::platform {

// Notes `temp` (a new name in an existing folder) in the record, then makes the file with O_EXCL
// for reading and writing with `mode` (less the umask) and answers its descriptor, or -1 with
// errno. The file is held for as long as the descriptor stays open, in this process and in any
// other.
int create_held_temp(const std::filesystem::path& temp, mode_t mode);

// `temp`, made by create_held_temp, has been renamed or removed: its name leaves the record.
void release_held_temp(const std::filesystem::path& temp);

// True for the names of our temporary files: ".tarvel-<16 hex digits>.part" (every replacement,
// see replace_file.h) and ".<name>.tmp-<6 letters or digits>" (tag writes of earlier versions,
// still in their records). Only recorded files of these names are swept.
bool is_temp_name(std::string_view name);

// Removes from `folder` the recorded leftovers that no running write holds; what cannot be read
// or removed stays, silently.
void remove_leftover_temps(const std::filesystem::path& folder);

// The start of the program's housekeeping, in two steps so that the sweep may run on a thread of
// its own beside the writes. open_temp_record takes over the names the record at `record` holds
// and from then on keeps it up to date; sweep_temp_folders removes those leftovers and leaves in
// the record the held ones and those of the writes running meanwhile. A record that cannot be read
// or written only means less is swept.
void open_temp_record(const std::filesystem::path& record);
void sweep_temp_folders();

// open_temp_record, then sweep_temp_folders.
void start_temp_record(const std::filesystem::path& record);

// Where a write that replaces the file at `path` puts its new content: what a symbolic link there
// points at (links followed to the end, a dangling one included), else `path` itself. Fails with
// the cause text when that file may not be written (write_refusal) or a link leads out of the
// folders that writes may reach (set_write_scope).
Result<std::filesystem::path> replacement_target(const std::filesystem::path& path);

// The folders that a write through a symbolic link may reach: `allows` answers for an absolute
// path. Until one is set, a link may lead anywhere.
void set_write_scope(std::function<bool(const std::filesystem::path&)> allows);

// 0 when `path` is no link or leads to a place that writes may reach, else EACCES (or the errno
// of following the link).
int link_refusal(const std::filesystem::path& path);

// 0 when a file with this status may be replaced or written, else the errno of the refusal:
// EACCES for a file without any write permission bit, which the user made read-only even where
// the process's own rights (root's) would let it write. The system's own refusals come on top.
int write_refusal(const struct stat& status);

namespace testing {

// Called with each folder before sweep_temp_folders removes the leftovers in it (nothing by
// default).
void set_before_sweeping(std::function<void(const std::filesystem::path&)> hook);

}  // namespace testing

}  // namespace tarvel::platform
