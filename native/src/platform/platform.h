// The thin layer over the operating system: known folders, the temporary folder, path text and
// error texts, and showing a file in the file manager. One implementation per platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace tarvel::platform {

// The current user's Downloads folder (Windows: the Downloads known folder; Linux: the XDG user
// folder XDG_DOWNLOAD_DIR from user-dirs.dirs), or nothing when the system names none.
std::optional<std::filesystem::path> downloads_dir();

// The current user's home (profile) folder, or nothing when it cannot be had.
std::optional<std::filesystem::path> home_dir();

// The roaming application-data folder (Windows: RoamingAppData; Linux: the XDG config home),
// or nothing when it cannot be had.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The temporary folder the system reports to the process (Windows: GetTempPath2W, else
// GetTempPathW; Linux: TMPDIR, else /tmp). Computed anew at each call; not checked for existence.
std::filesystem::path temp_dir();

// A path from UTF-8 text, and the text of a path: UTF-8 with every part that is not valid Unicode
// (an unpaired surrogate on Windows, an invalid byte sequence on Linux) replaced by U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The cause text of an operating-system error: the system's message for the code, then
// " (os error N)". Codes are errno values on Linux and system error codes on Windows.
std::string os_error_cause(int code);
std::string os_error_cause(const std::error_code& error);

// The cause text for a path that holds a NUL: the system would end the path there and reach
// another file, so such a path is refused before any file operation.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
inline bool holds_nul(const std::filesystem::path& path) {
  return path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos;
}

// Asks the file manager to show `path` with the file selected and returns without waiting for it
// and without checking that the file exists. Fails with the cause text alone (no prefix) when
// nothing could be started, or "nul byte found in provided data" for a path holding a NUL.
Status show_in_file_manager(const std::string& path);

// The whole command line that starts the Windows explorer showing `path` selected:
// "explorer" /select,<path with every "/" turned into "\">, the argument quoted by the rules of
// the Windows C runtime when it holds a blank or a tab. Pure; used by the Windows implementation.
std::string explorer_command_line(std::string_view path);

}  // namespace tarvel::platform
