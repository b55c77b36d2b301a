// The shell's services for pages, each a Plugin for Builder::plugin. Arguments are one JSON
// object with camelCase keys; bytes travel as base64 text.
//
//   fs      mkdir {path, recursive?|options.recursive?}, write_file {path, data}, read_file {path}
//           -> base64, read_text_file {path} -> text, write {path, data}, create {path},
//           exists {path} -> bool, remove {path, recursive?}, read_dir {path} -> [{name, isFile,
//           isDirectory, isSymlink}], stat {path} -> {size, isFile, isDirectory, isSymlink, mtime}
//   dialog  open {directory?, title?, defaultPath?} -> path or null (a chosen folder joins the
//           file-system scope for good)
//   path    resolve_directory {directory, path?} -> path, join {paths} -> path, plus basename,
//           dirname, extname, is_absolute, normalize, resolve
//   shell   open {path} (http, https, tg and mailto addresses only)
//   os      platform, arch, family, version, os_type, locale, exe_extension
//   http    fetch... (no address is in scope, so every call is refused before it runs)
//   updater check -> update handle or null, download {rid}, install {rid},
//           download_and_install {rid} (see plugins/updater.h)
//   process exit {code?}, restart
//   drag    start_drag {files: [path, ...], icon: path, options?: {mode?: "copy" | "move"}} ->
//           {result: "dropped" | "cancelled"} once the pointer is released; the files and the
//           icon must lie inside the file-system scope
//   clipboard read_text, write_text (not in the capability set)
#pragma once

#include "shell/app.h"

namespace shell::plugins {

Plugin fs();
Plugin dialog();
Plugin shell_open();
Plugin os();
Plugin http();
Plugin updater();
Plugin process();
Plugin drag();
Plugin clipboard();

// The path service is part of the shell's core: the builder registers it itself.
Plugin path();

// The schemes shell open hands to the system.
bool is_openable_url(std::string_view url);

}  // namespace shell::plugins
