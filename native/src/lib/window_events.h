// The window-event, tray and close-request handlers. All of them run on the main thread and
// report nothing: every failure on their roads is ignored.
#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"
#include "shell/app.h"
#include "shell/menu.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace tarvel::app {

// The window operations the handlers and the restore make on the main window.
class MainWindowOps {
 public:
  virtual ~MainWindowOps() = default;
  // The outer rectangle's top-left corner in physical screen pixels.
  virtual Result<shell::PhysicalPosition> outer_position() = 0;
  // The outer rectangle's size in physical pixels.
  virtual Result<shell::PhysicalSize> outer_size() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Status set_outer_position(shell::PhysicalPosition position) = 0;
  virtual Status set_outer_size(shell::PhysicalSize size) = 0;
  virtual Status maximize() = 0;
  virtual Status show() = 0;
  // Restores a minimised window; nothing for one that is not.
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // The work area of the screen at `point`, in physical pixels.
  virtual Result<shell::PhysicalRect> work_area_at(shell::PhysicalPosition point) = 0;
};

// The application operations the tray handlers make.
class AppOps {
 public:
  virtual ~AppOps() = default;
  // The main window, looked up anew at each call; nothing when get_main_window finds none.
  virtual std::unique_ptr<MainWindowOps> main_window() = 0;
  // Asks the event loop to end with `code`; returns to the caller first.
  virtual void exit(int code) = 0;
};

// Removes the temporary sample cache with its content when something is at its path.
void clear_temp_cache_silently();

// Saves the window's outer rectangle and maximised state; a failed position or size read saves
// nothing, a failed maximised read counts as not maximised.
void save_main_window_state(MainWindowOps& window);

// On a close request of any window: clears the cache and lets the window close.
void handle_window_event(const shell::Window& window, const shell::WindowEvent& event);

// The tray's "Выйти": saves the main window's state, clears the cache, exits with 0.
void quit_app(AppOps& app);

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C) end the program as "Выйти" does.
void handle_exit_signal(const shell::App& app);

// "quit": saves the main window's state, clears the cache, exits with 0. "show": shows and
// focuses the main window. Ids are compared exactly; any other id does nothing.
void handle_tray_menu_event(AppOps& app, const shell::MenuEvent& event);
void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);

// A left-button click, pressed or released, shows and focuses the main window; nothing else acts.
void handle_tray_icon_event(AppOps& app, const shell::TrayIconEvent& event);
void handle_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event);

// Subscribed to the main window's close request with its own handle: saves the window's state.
void close_requested_listener(MainWindowOps& window, const shell::CloseRequest& request);

}  // namespace tarvel::app
