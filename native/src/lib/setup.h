// The setup hook: the main window's lookup, its restored geometry, its close-request listener and
// the tray icon with its menu.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "lib/window_events.h"
#include "shell/app.h"
#include "shell/window.h"

namespace tarvel::app {

// The main window handle: the shell's window labelled "main" with the one web view it hosts.
// Copies refer to the same window.
class MainWindow final : public MainWindowOps {
 public:
  MainWindow(shell::Window window, shell::Webview webview)
      : window_(std::move(window)), webview_(std::move(webview)) {}

  const shell::Window& window() const { return window_; }

  Result<shell::PhysicalPosition> outer_position() override { return window_.outer_position(); }
  Result<shell::PhysicalSize> outer_size() override { return window_.outer_size(); }
  Result<bool> is_maximized() override { return window_.is_maximized(); }
  Status set_outer_position(shell::PhysicalPosition p) override { return window_.set_outer_position(p); }
  Status set_outer_size(shell::PhysicalSize s) override { return window_.set_outer_size(s); }
  Status maximize() override { return window_.maximize(); }
  Status show() override { return window_.show(); }
  Status unminimize() override { return window_.unminimize(); }
  Status set_focus() override { return window_.set_focus(); }
  Result<shell::PhysicalRect> work_area_at(shell::PhysicalPosition point) override {
    return window_.work_area_at(point);
  }

 private:
  shell::Window window_;
  shell::Webview webview_;
};

// get_main_window's test on the window that hosts the web view "main": every web view it hosts
// carries the window's own label.
bool hosts_only_own_label(std::string_view window_label,
                          const std::vector<std::string>& webview_labels);

// The window hosting the web view labelled "main", when it passes hosts_only_own_label; asked
// anew at each call.
std::optional<MainWindow> get_main_window(const shell::App& app);

// AppOps on the running application.
class ShellAppOps final : public AppOps {
 public:
  explicit ShellAppOps(shell::App app) : app_(std::move(app)) {}
  std::unique_ptr<MainWindowOps> main_window() override;
  void exit(int code) override { app_.exit(code); }

 private:
  shell::App app_;
};

// Applies the window-state file to the window: position, size, then maximise when it was
// maximised, the rectangle of a maximised one first fitted into its screen's work area. No file
// or a refused one changes nothing; operation errors are ignored.
void restore_window_state(MainWindowOps& window);

// The setup hook. A missing main window or default window icon ends the process with 101.
Status setup_app(shell::App& app);

}  // namespace tarvel::app
