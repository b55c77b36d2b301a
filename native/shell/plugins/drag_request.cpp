/*
 * Turns the JSON arguments of a drag into a DragRequest, or into an error at the first check that
 * fails. parse_drag_request checks the shape of the arguments and sends each file and the icon
 * through checked_file, which answers the canonical path. A path outside the scope is reported as
 * "not allowed", everything else as "failed".
 */
#include "drag_request.h"

#include <string>
#include <system_error>

namespace shell::plugins {
namespace stdfs = std::filesystem;
namespace {

constexpr const char* kOperation = "plugin:drag|start_drag";

tarvel::Error refused(const std::string& reason) {
  return tarvel::make_error(std::string(kOperation) + " not allowed: " + reason);
}

tarvel::Error invalid(const std::string& reason) {
  return tarvel::make_error(std::string(kOperation) + " failed: " + reason);
}

// A path the page may hand to another application: in scope, and an existing regular file.
tarvel::Result<stdfs::path> checked_file(const Json& value, const FsScope& scope,
                                         const char* what) {
  if (!value.is_string()) return invalid(std::string(what) + " must be a path");
  const std::string& text = value.get_ref<const std::string&>();
  const stdfs::path path = canonical_path(text);
  if (path.empty()) return invalid(std::string(what) + " \"" + text + "\" is not absolute");
  // The scope is asked before the file is looked up, so a path outside it gets this refusal
  // whether or not a file is there.
  if (!scope.allows(text)) {
    return refused("path \"" + text + "\" is outside the allowed scope");
  }
  std::error_code ec;
  // With an error code the check does not throw; a lookup that fails is answered like a missing
  // file, and so is a folder.
  if (!stdfs::is_regular_file(path, ec)) {
    return invalid(std::string(what) + " \"" + text + "\" is not an existing file");
  }
  return path;
}

}  // namespace

tarvel::Result<DragRequest> parse_drag_request(const Json& args, const FsScope& scope) {
  if (!args.is_object()) return invalid("the arguments must be an object");
  DragRequest request;

  const auto files = args.find("files");
  if (files == args.end() || !files->is_array() || files->empty()) {
    return invalid("missing argument `files` (a list of at least one path)");
  }
  // One bad path fails the whole request; order and duplicates are kept.
  for (const Json& item : *files) {
    auto file = checked_file(item, scope, "the file");
    if (!file) return tarvel::make_error(file.error());
    request.files.push_back(std::move(file).value());
  }

  const auto icon = args.find("icon");
  if (icon == args.end()) return invalid("missing argument `icon` (the path of an image)");
  auto icon_path = checked_file(*icon, scope, "the icon");
  if (!icon_path) return tarvel::make_error(icon_path.error());
  request.icon = std::move(icon_path).value();

  // An absent or null `options` or `mode` keeps the default, Copy. The match is exact, so "Move"
  // is refused.
  if (const auto options = args.find("options"); options != args.end() && !options->is_null()) {
    if (!options->is_object()) return invalid("`options` must be an object");
    if (const auto mode = options->find("mode"); mode != options->end() && !mode->is_null()) {
      if (*mode == "copy") {
        request.mode = DragMode::Copy;
      } else if (*mode == "move") {
        request.mode = DragMode::Move;
      } else {
        return invalid("unknown drag mode " + mode->dump() + " (copy or move)");
      }
    }
  }
  return request;
}

}  // namespace shell::plugins
