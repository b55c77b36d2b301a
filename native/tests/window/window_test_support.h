// A private config home and temporary folder per test, so the window-state file and the sample
// cache of a test never touch the user's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "lib/window_state.h"

namespace tarvel::app {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ConfigHome {
 public:
  // `config_sub` is the config home below the fixture's folder; it need not exist.
  explicit ConfigHome(const std::string& config_sub = "config")
      : root_(make_root()),
        config_("XDG_CONFIG_HOME", (root_ / config_sub).string()),
        tmp_("TMPDIR", (root_ / "tmp").string()) {
    std::filesystem::create_directories(root_ / "tmp");
  }
  ~ConfigHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path state_file() const { return window_state_path(); }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

 private:
  static std::filesystem::path make_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "window-test-XXXXXX").string();
    return mkdtemp(pattern.data());
  }

  std::filesystem::path root_;
  ScopedEnv config_;
  ScopedEnv tmp_;
};

}  // namespace tarvel::app
