// The drag-out service's request, read and checked without Qt, before any drag starts.
#pragma once

#include <filesystem>
#include <vector>

#include "common/result.h"
#include "shell/capability.h"
#include "shell/types.h"

namespace shell::plugins {

// How the receiving application is asked to take the files.
enum class DragMode { Copy, Move };

// One drag: the files to hand over and the picture shown under the pointer.
struct DragRequest {
  std::vector<std::filesystem::path> files;  // canonical paths of existing regular files
  std::filesystem::path icon;                // canonical path of an existing file
  DragMode mode = DragMode::Copy;
};

// Reads {files: [path, ...], icon: path, options?: {mode?: "copy" | "move"}}. Every path must be
// absolute, lie inside `scope` after canonicalisation and name an existing regular file; the
// error says which path failed and why.
tarvel::Result<DragRequest> parse_drag_request(const Json& args, const FsScope& scope);

}  // namespace shell::plugins
