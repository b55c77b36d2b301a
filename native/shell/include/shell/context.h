// The application context: everything the shell is configured with, fixed at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/capability.h"
#include "shell/types.h"

namespace shell {

// One window the shell creates at start; unset fields keep the shell's defaults.
struct WindowEntry {
  std::string label;
  std::string url;  // a page of the embedded assets, e.g. "index.html"
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  // The window's and the page's colour until the page paints, as "#rrggbb".
  std::optional<std::string> background_color;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool center = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
};

// The shell configuration.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_server_url;  // used by development builds only
  std::string frontend_dist;   // used by development builds only
  std::vector<std::string> bundle_icons;
  std::vector<WindowEntry> windows;
  bool global_script_object = true;
  std::optional<std::string> content_security_policy;
  Json plugins = Json::object();  // settings by plugin name, e.g. "updater"
};

struct Version {
  uint32_t major = 0, minor = 0, patch = 0;
};

// Parses "MAJOR.MINOR.PATCH"; throws std::invalid_argument otherwise.
Version parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string module_name;
};

struct AppContext {
  ShellConfig config;
  EmbeddedAssets assets;
  std::optional<Icon> default_window_icon;
  PackageInfo package;
  CapabilitySet capabilities;
};

}  // namespace shell
