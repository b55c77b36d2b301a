#include "lib/setup.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <thread>

#include "download_manager/download_manager.h"
#include "lib/window_state.h"
#include "platform/temp_files.h"
#include "shell/menu.h"
#include "shell/tray.h"

namespace tarvel::app {

namespace {

// A broken start-up invariant: report it and end at once, like the start-up's own fatal ends.
[[noreturn]] void required_value_absent(const char* what,
                                        std::source_location where = std::source_location::current()) {
  std::string file = where.file_name();
  if (size_t at = file.rfind("src/lib/"); at != std::string::npos) file.erase(0, at);
  std::fprintf(stderr, "fatal: a required value was absent: %s at %s:%u\n", what, file.c_str(),
               static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

bool hosts_only_own_label(std::string_view window_label,
                          const std::vector<std::string>& webview_labels) {
  for (const std::string& label : webview_labels) {
    if (label != window_label) return false;
  }
  return true;
}

std::optional<MainWindow> get_main_window(const shell::App& app) {
  std::optional<shell::Webview> webview = app.get_webview("main");
  if (!webview) return std::nullopt;
  std::optional<shell::Window> window = webview->window();
  if (!window) return std::nullopt;
  std::vector<std::string> labels;
  for (const shell::Webview& hosted : window->webviews()) labels.push_back(hosted.label());
  if (!hosts_only_own_label(window->label(), labels)) return std::nullopt;
  return MainWindow(*window, *webview);
}

std::unique_ptr<MainWindowOps> ShellAppOps::main_window() {
  std::optional<MainWindow> window = get_main_window(app_);
  if (!window) return nullptr;
  return std::make_unique<MainWindow>(std::move(*window));
}

namespace {

// A maximised window's saved rectangle is the maximised one, which may reach past its screen by
// the frame. It becomes the window's rectangle to come back to when un-maximised, so it is made
// to fit inside the work area of the screen it lies on. Answers that work area, or nothing when
// there is no screen to fit into.
std::optional<shell::PhysicalRect> fit_into_work_area(MainWindowOps& window, WindowState& state) {
  const int64_t centre_x = int64_t{state.x} + state.width / 2;
  const int64_t centre_y = int64_t{state.y} + state.height / 2;
  Result<shell::PhysicalRect> area = window.work_area_at(
      {static_cast<int32_t>(std::clamp<int64_t>(centre_x, INT32_MIN, INT32_MAX)),
       static_cast<int32_t>(std::clamp<int64_t>(centre_y, INT32_MIN, INT32_MAX))});
  if (!area || area.value().size.width == 0 || area.value().size.height == 0) return std::nullopt;
  const shell::PhysicalRect& work = area.value();
  state.width = std::min(state.width, work.size.width);
  state.height = std::min(state.height, work.size.height);
  state.x = static_cast<int32_t>(std::clamp<int64_t>(state.x, work.position.x,
                                                     int64_t{work.position.x} + work.size.width - state.width));
  state.y = static_cast<int32_t>(std::clamp<int64_t>(state.y, work.position.y,
                                                     int64_t{work.position.y} + work.size.height - state.height));
  return work;
}

// A first start has no saved rectangle: the configured size may be larger than the screen's work
// area (a high display scale on a small screen), so the window is made to fit inside it.
void fit_first_window(MainWindowOps& window) {
  Result<shell::PhysicalPosition> position = window.outer_position();
  Result<shell::PhysicalSize> size = window.outer_size();
  if (!position || !size) return;
  WindowState state{};
  state.x = position.value().x;
  state.y = position.value().y;
  state.width = size.value().width;
  state.height = size.value().height;
  const WindowState before = state;
  const std::optional<shell::PhysicalRect> work = fit_into_work_area(window, state);
  if (!work) return;
  // Before the window manager frames the window its outer size is its client area: one as wide or
  // as high as the work area grows past it with the frame. It is given the fitted rectangle, which
  // the shell applies to the frame once the frame is known.
  const bool fills = state.width >= work->size.width || state.height >= work->size.height;
  if (fills || state.x != before.x || state.y != before.y) (void)window.set_outer_position({state.x, state.y});
  if (fills || state.width != before.width || state.height != before.height) (void)window.set_outer_size({state.width, state.height});
}

}  // namespace

void restore_window_state(MainWindowOps& window) {
  std::optional<WindowState> state = read_window_state(window_state_path());
  if (!state) {
    fit_first_window(window);
    return;
  }
  if (state->maximized) fit_into_work_area(window, *state);
  (void)window.set_outer_position({state->x, state->y});
  (void)window.set_outer_size({state->width, state->height});
  if (state->maximized) (void)window.maximize();
}

Status setup_app(shell::App& app) {
  // A download or tag write through a link reaches only the folders the file-system service may.
  platform::set_write_scope([state = std::weak_ptr(app.state())](const std::filesystem::path& path) {
    const auto alive = state.lock();
    return alive && shell::App(alive).path_in_scope(path.string());
  });
  // What killed transfers left goes, beside the window: a slow folder must not hold up the start.
  download_manager::start_leftover_sweep(app_data_dir() / "temp_folders",
                                         [](std::function<void()> sweep) { std::thread(std::move(sweep)).detach(); });
  std::optional<MainWindow> main = get_main_window(app);
  if (!main) required_value_absent("the main window");
  restore_window_state(*main);

  main->window().on_close_requested([listener_window = *main](shell::CloseRequest& request) mutable {
    close_requested_listener(listener_window, request);
  });

  Result<shell::MenuItem> quit = shell::MenuItem::create(app, "quit", "Выйти", true);
  if (!quit) return Error{quit.error()};
  Result<shell::MenuItem> show = shell::MenuItem::create(app, "show", "Открыть", true);
  if (!show) return Error{show.error()};
  Result<shell::Menu> menu = shell::Menu::with_items(app, {show.value(), quit.value()});
  if (!menu) return Error{menu.error()};

  std::optional<shell::Icon> icon = app.default_window_icon();
  if (!icon) required_value_absent("the default window icon");

  shell::TrayIconBuilder tray;
  tray.icon = *icon;
  tray.menu = menu.value();
  tray.show_menu_on_left_click = false;
  tray.on_menu_event = [](const shell::App& owner, const shell::MenuEvent& event) {
    handle_tray_menu_event(owner, event);
  };
  tray.on_tray_icon_event = [](const shell::TrayIcon& icon_handle, const shell::TrayIconEvent& event) {
    handle_tray_icon_event(icon_handle, event);
  };
  Result<shell::TrayIcon> built = tray.build(app);
  if (!built) return Error{built.error()};
  return {};
}

}  // namespace tarvel::app
