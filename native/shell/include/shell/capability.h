// Which shell operations a page may call, and on which folders.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/types.h"

namespace shell {

// The resolved capability set: the windows it applies to, whether only the app's own pages may
// call, the allowed operations by namespace and the path patterns of the file-system scope.
struct CapabilitySet {
  std::string identifier;
  std::vector<std::string> windows;
  bool local_only = true;
  std::map<std::string, std::vector<std::string>, std::less<>> allowed;
  std::vector<std::string> fs_scope;
  std::vector<std::string> http_scope;
};

// Where a call comes from: the label of the calling window and the origin of its page.
struct CallSource {
  std::string_view window_label;
  std::string_view origin;
};

// Lexically normalised absolute form of a path: both separators, "." and ".." resolved, then
// symbolic links of its existing part resolved. Empty when the path is not absolute.
std::filesystem::path canonical_path(std::string_view path);

// The folders the file-system service may touch. Patterns are "$VAR" (the folder itself) and
// "$VAR/**" (everything below it); folders granted later count with everything below them.
class FsScope {
 public:
  // Resolves the patterns with the variables ("DOWNLOAD", "TEMP", "HOME" to folders).
  FsScope(const std::vector<std::string>& patterns,
          const std::map<std::string, std::filesystem::path, std::less<>>& variables);

  // Adds a folder and everything below it.
  void allow_directory(const std::filesystem::path& folder);

  // True when the canonical form of `path` is an allowed folder or lies below one, comparing
  // whole path components.
  bool allows(std::string_view path) const;

  // The folders granted with allow_directory, for keeping them across runs.
  std::vector<std::filesystem::path> granted() const;

 private:
  struct Root {
    std::filesystem::path path;
    bool recursive;
    bool granted;
  };
  mutable std::mutex mutex_;
  std::vector<Root> roots_;
};

// Loads and stores the folders granted through the folder picker (a JSON list of paths); a
// missing or unreadable file holds none.
std::vector<std::filesystem::path> load_granted_folders(const std::filesystem::path& file);
void save_granted_folders(const std::filesystem::path& file,
                          const std::vector<std::filesystem::path>& folders);

// The origin the app's own pages are served from.
inline constexpr std::string_view kAppOrigin = "tarvel://localhost";

// Checks one call of `namespace_|operation` against the set: calling window, page origin,
// listed operation, and for "fs" every path in the arguments ("path", "paths", "oldPath",
// "newPath"). The error names the operation and the reason.
tarvel::Status check_call(const CapabilitySet& capabilities, const FsScope& scope,
                          const CallSource& source, std::string_view namespace_,
                          std::string_view operation, const Json& args);

}  // namespace shell
