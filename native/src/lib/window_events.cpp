#include "lib/window_events.h"

#include <filesystem>
#include <system_error>

#include "download_manager/download_manager.h"
#include "lib/setup.h"
#include "lib/window_state.h"

namespace tarvel::app {

// The command's own removal: another account's folder at the cache's name is left alone.
void clear_temp_cache_silently() { (void)download_manager::clear_temp_cache(); }

void save_main_window_state(MainWindowOps& window) {
  Result<shell::PhysicalPosition> position = window.outer_position();
  if (!position) return;
  Result<shell::PhysicalSize> size = window.outer_size();
  if (!size) return;
  Result<bool> maximized = window.is_maximized();
  save_window_state(WindowState{position.value().x, position.value().y, size.value().width,
                                size.value().height, maximized.ok() && maximized.value()});
}

namespace {

// "Открыть" and a left click on the icon: show, bring back from the taskbar, then focus, each
// step even when the one before failed. A minimised window is only shown by being restored.
void show_main_window(AppOps& app) {
  std::unique_ptr<MainWindowOps> window = app.main_window();
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace

// The window is not looked at: the close request of any window clears the cache.
void handle_window_event(const shell::Window&, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  clear_temp_cache_silently();
}

void quit_app(AppOps& app) {
  if (std::unique_ptr<MainWindowOps> window = app.main_window()) save_main_window_state(*window);
  clear_temp_cache_silently();
  app.exit(0);
}

void handle_tray_menu_event(AppOps& app, const shell::MenuEvent& event) {
  if (event.id == "quit") {
    quit_app(app);
  } else if (event.id == "show") {
    show_main_window(app);
  }
}

void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event) {
  ShellAppOps ops(app);
  handle_tray_menu_event(ops, event);
}

void handle_exit_signal(const shell::App& app) {
  ShellAppOps ops(app);
  quit_app(ops);
}

void handle_tray_icon_event(AppOps& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEventKind::Click && event.button == shell::MouseButton::Left) {
    show_main_window(app);
  }
}

void handle_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event) {
  ShellAppOps ops(tray.app());
  handle_tray_icon_event(ops, event);
}

void close_requested_listener(MainWindowOps& window, const shell::CloseRequest&) {
  save_main_window_state(window);
}

}  // namespace tarvel::app
