// Reading the arguments of plugin operations.
#pragma once

#include <string>

#include "common/result.h"
#include "shell/app.h"
#include "shell/types.h"

class QWidget;

namespace shell::plugins {

// The top-level widget of the window that made the call, or null when it is gone.
QWidget* window_of(const PluginCall& call);

// The string member `key`, or an error naming it.
inline tarvel::Result<std::string> string_arg(const Json& args, const char* key) {
  if (args.is_object()) {
    const auto found = args.find(key);
    if (found != args.end() && found->is_string()) return found->get<std::string>();
  }
  return tarvel::make_error(std::string("missing string argument `") + key + "`");
}

// A boolean at `key` or at options.`key`, else `fallback`.
inline bool flag_arg(const Json& args, const char* key, bool fallback) {
  if (!args.is_object()) return fallback;
  if (auto found = args.find(key); found != args.end() && found->is_boolean()) return *found;
  if (auto options = args.find("options"); options != args.end() && options->is_object()) {
    if (auto found = options->find(key); found != options->end() && found->is_boolean()) {
      return *found;
    }
  }
  return fallback;
}

// "<what> failed: <cause>", the error form of every file operation.
inline tarvel::Error failed(const std::string& what, const std::string& cause) {
  return tarvel::make_error(what + " failed: " + cause);
}

}  // namespace shell::plugins
