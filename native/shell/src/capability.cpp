/*
 * Decides whether a page's plugin call may run and keeps the folders that file-system calls may
 * reach. check_call tests the window, the origin, the operation and, for "fs", every path it
 * recognises, and returns at the first refusal. Scope roots and requested paths both go through
 * canonical_path, so that within compares resolved components. The root list is shared state: once
 * the scope is built, its methods take the mutex to read or extend it. Folders granted at run time
 * are marked, so that they can be told from configured patterns, and the load and save functions
 * keep a folder list as a JSON array.
 */
#include "shell/capability.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/replace_file.h"

namespace shell {
namespace fs = std::filesystem;

namespace {

// Follows every symbolic link along an absolute, lexically normal path, a dangling one included,
// so that the result names what an open or a create would really reach. Empty for a loop.
fs::path resolve_links(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  const fs::path parts = path.relative_path();
  // Used as a stack, so that the components of a link's target can be put in front of those still
  // to be walked.
  std::vector<fs::path> rest(parts.begin(), parts.end());
  std::reverse(rest.begin(), rest.end());  // the next component is at the back
  fs::path done = path.root_path();
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // `done` holds no unresolved link here, so its parent is the real one; the parent of the
      // root is the root itself.
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    std::error_code ec;
    // A component that does not exist is no link and is kept as it stands, so a file about to be
    // created resolves too.
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      done = std::move(next);
      continue;
    }
    const fs::path target = fs::read_symlink(next, ec);
    // The 41st link ends the walk, which is how a loop is noticed.
    if (ec || ++links > kMaxLinks) return {};
    // A relative target goes on from the link's own folder, since `done` was not advanced to
    // `next`. With /a/l -> ../b, the path /a/l/c walks "..", "b", "c" from /a and ends as /b/c.
    if (target.is_absolute()) done = target.root_path();
    const fs::path relative = target.relative_path();
    for (auto it = relative.end(); it != relative.begin();) rest.push_back(*--it);
  }
  return done;
}

}  // namespace

// Returns an empty path for a relative one or a link loop; callers must treat empty as "no match",
// never as a root.
fs::path canonical_path(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path candidate(text);
  if (!candidate.is_absolute()) return {};
  fs::path resolved = resolve_links(candidate.lexically_normal());
  // Drop the trailing separator lexically_normal keeps for "a/b/", so comparisons see components.
  if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
  return resolved;
}

namespace {

// True when `path` is `root` or lies below it, component by component.
bool within(const fs::path& path, const fs::path& root, bool recursive) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  // The root is used up here. For root /d and path /d/x, `p` stands at "x", so only a recursive
  // root matches; /dx has already failed, because whole components are compared.
  return p == path.end() || recursive;
}

}  // namespace

FsScope::FsScope(const std::vector<std::string>& patterns,
                 const std::map<std::string, fs::path, std::less<>>& variables) {
  for (const std::string& pattern : patterns) {
    std::string_view text = pattern;
    bool recursive = false;
    // Only this suffix has a meaning; any other wildcard is taken as a literal name.
    if (text.ends_with("/**")) {
      recursive = true;
      text.remove_suffix(3);
    }
    std::string resolved(text);
    if (text.starts_with('$')) {
      const size_t end = text.find('/');
      // For "$DATA/sub", `end` is 5 and the name is the 4 characters "DATA"; "/sub" is then
      // appended to the variable's value.
      const std::string_view name = text.substr(1, end == std::string_view::npos ? end : end - 1);
      const auto found = variables.find(name);
      // An unknown or empty variable drops the whole pattern, so the scope gets narrower, not
      // wider.
      if (found == variables.end() || found->second.empty()) continue;
      resolved = found->second.string();
      if (end != std::string_view::npos) resolved += text.substr(end);
    }
    fs::path root = canonical_path(resolved);
    if (!root.empty()) roots_.push_back({root, recursive, false});
  }
}

// The folder is resolved before the lock is taken, so slow file-system lookups do not hold up
// other threads. The root covers everything below it and is marked as granted; the same folder
// added twice is listed twice.
void FsScope::allow_directory(const fs::path& folder) {
  fs::path root = canonical_path(folder.string());
  if (root.empty()) return;
  std::lock_guard lock(mutex_);
  roots_.push_back({root, true, true});
}

bool FsScope::allows(std::string_view path) const {
  const fs::path target = canonical_path(path);
  if (target.empty()) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(roots_.begin(), roots_.end(),
                     [&](const Root& root) { return within(target, root.path, root.recursive); });
}

// Returns copies, so the caller works on the list without the lock. Roots from the constructor's
// patterns are left out.
std::vector<fs::path> FsScope::granted() const {
  std::lock_guard lock(mutex_);
  std::vector<fs::path> out;
  for (const Root& root : roots_) {
    if (root.granted) out.push_back(root.path);
  }
  return out;
}

namespace {

// Gives texts such as "plugin:fs|read not allowed: no path given".
std::string refused(std::string_view namespace_, std::string_view operation,
                    std::string_view reason) {
  return "plugin:" + std::string(namespace_) + "|" + std::string(operation) + " not allowed: " +
         std::string(reason);
}

// The reason a path argument cannot be checked, or nothing when it is a text without NUL.
std::optional<std::string> not_a_path(std::string_view key, const Json& value) {
  if (!value.is_string()) {
    return "argument `" + std::string(key) + "` is not a path: a text was expected, not " +
           std::string(value.type_name());
  }
  // System calls end a path at the first NUL, so the path checked and the path opened would
  // differ.
  if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
    return "argument `" + std::string(key) + "` is not a path: it holds a NUL character";
  }
  return std::nullopt;
}

// The paths a file-system call names, or the reason one of them is not a path.
tarvel::Result<std::vector<std::string>> named_paths(const Json& args) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  // Arguments under other keys are not looked at, so an operation that names a path by a new key
  // needs that key added here.
  for (const char* key : {"path", "oldPath", "newPath"}) {
    const auto found = args.find(key);
    if (found == args.end()) continue;
    if (auto reason = not_a_path(key, *found)) return tarvel::make_error(*reason);
    out.push_back(found->get<std::string>());
  }
  const auto paths = args.find("paths");
  if (paths != args.end()) {
    if (!paths->is_array()) {
      return tarvel::make_error("argument `paths` is not a path: a list of texts was expected, not " +
                                std::string(paths->type_name()));
    }
    for (const Json& p : *paths) {
      if (auto reason = not_a_path("paths", p)) return tarvel::make_error(*reason);
      out.push_back(p.get<std::string>());
    }
  }
  return out;
}

}  // namespace

tarvel::Status check_call(const CapabilitySet& capabilities, const FsScope& scope,
                          const CallSource& source, std::string_view namespace_,
                          std::string_view operation, const Json& args) {
  const auto& windows = capabilities.windows;
  if (std::find(windows.begin(), windows.end(), source.window_label) == windows.end()) {
    return tarvel::make_error(
        refused(namespace_, operation, "window \"" + std::string(source.window_label) +
                                           "\" has no capability"));
  }
  // The origin must equal kAppOrigin exactly; without `local_only` it is not examined.
  if (capabilities.local_only && source.origin != kAppOrigin) {
    return tarvel::make_error(refused(
        namespace_, operation, "pages from " + std::string(source.origin) + " may call nothing"));
  }
  const auto listed = capabilities.allowed.find(namespace_);
  if (listed == capabilities.allowed.end() ||
      std::find(listed->second.begin(), listed->second.end(), operation) ==
          listed->second.end()) {
    return tarvel::make_error(refused(namespace_, operation, "not in the capability set"));
  }
  if (namespace_ == "fs") {
    const auto named = named_paths(args);
    if (!named) return tarvel::make_error(refused(namespace_, operation, named.error()));
    const std::vector<std::string>& paths = named.value();
    // These two operations may come without a path. For the others, finding none is a refusal, so
    // arguments that are not an object cannot skip the scope check.
    if (paths.empty() && operation != "scope-app-index" && operation != "scope-app-recursive") {
      return tarvel::make_error(refused(namespace_, operation, "no path given"));
    }
    // One path outside is enough to refuse the call, so a rename needs both its ends in scope.
    for (const std::string& path : paths) {
      if (!scope.allows(path)) {
        return tarvel::make_error(
            refused(namespace_, operation, "path \"" + path + "\" is outside the allowed scope"));
      }
    }
  }
  return {};
}

std::vector<std::filesystem::path> load_granted_folders(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  // Parsing without exceptions gives a discarded value for broken text, which is not an array, so
  // a damaged file reads as no grants.
  const Json list = Json::parse(in, nullptr, false);
  std::vector<std::filesystem::path> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (item.is_string()) out.emplace_back(item.get<std::string>());
  }
  return out;
}

void save_granted_folders(const std::filesystem::path& file,
                          const std::vector<std::filesystem::path>& folders) {
  Json list = Json::array();
  for (const auto& folder : folders) list.push_back(folder.string());
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // A grant that cannot be kept only means the folder must be chosen again at the next start.
  (void)tarvel::platform::replace_file(file, list.dump());
}

}  // namespace shell
