// The download and cache commands and the file-name sanitiser. Every function is synchronous and
// safe to call from several threads at once; the command bridge runs each call on a worker.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvel::download_manager {

// Replaces each of the nine characters Windows forbids in a file name (" * / : < > ? \ |) by "_",
// code point by code point; every other character passes unchanged.
std::string sanitize_file_name_chars(std::string_view name);

// sanitize_file_name_chars, then trims Unicode White_Space at both ends. Cannot fail.
std::string sanitize_file_name(std::string_view name);

// Fetches `url` with a GET of its own HTTP client and stores the body at `path`, whose folder
// must exist. The body goes to a temporary file in that folder that replaces the file once complete
// (platform/replace_file.h), so a failure never leaves a partial file under `path` nor touches a
// file there, and a success is on the disk.
// Errors: "fetch failed: ", "HTTP <code> <reason>", "read bytes failed: ", "write failed: ".
Status fetch_to_file(const std::string& url, const std::filesystem::path& path);

// Saves the body of `url` as the sanitised `filename` in `dest_folder` (created with its
// parents), else in the Downloads folder, else the home folder, else "."; answers the file's path.
// Errors: "create_dir failed: " and those of fetch_to_file.
Result<std::string> download_file(const std::string& url, const std::string& filename,
                                  std::optional<std::string> dest_folder);

// The temporary sample cache: "tarvel_samples" in the temporary folder, computed at each call.
std::filesystem::path temp_samples_dir();

// The cache folder to use, made when missing: the user's own (made by the program, owned by the
// user, not writable by others, not a link). One that is not is never used as it stands: the
// private name "tarvel_samples-<uid>" beside it is used instead, under the same rule.
// Error: "create_dir failed: " and the cause.
Result<std::filesystem::path> open_temp_samples_dir();

// Answers the cached file for the sanitised `filename`, fetching it first when it is absent.
// Errors: "create_dir failed: " and those of fetch_to_file.
Result<std::string> download_to_temp(const std::string& url, const std::string& filename,
                                     const std::string& sample_id);

// Removes the cache folder with its content; no folder is no error, and a folder of another
// account is left alone. Error: "remove_dir_all failed: " and the cause.
Status clear_temp_cache();

// The start-up sweep: from now on keeps in the record at `record` the name of each temporary file
// that is made, and hands `run` the sweep, which removes the temporary files that killed downloads
// and tag writes left under the names the record held, and no other file. Run on a thread of its
// own, a slow or vanished folder holds up neither the start nor a transfer; the files of transfers
// that run meanwhile stay.
void start_leftover_sweep(const std::filesystem::path& record,
                          const std::function<void(std::function<void()> sweep)>& run);

// Shows `path` selected in the file manager without waiting for it.
// Error: "explorer failed: " and the cause.
Status reveal_in_folder(const std::string& path);

}  // namespace tarvel::download_manager
