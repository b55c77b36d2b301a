// Handles of windows and of the web views they host. A handle is a shared reference: its copies
// refer to the same window. Use them on the main thread only; every operation is carried out
// within the call. A handle of a window that has closed answers errors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/types.h"

namespace shell {

class App;
class Webview;
namespace detail {
struct WindowState;
struct WebviewState;
}  // namespace detail

// A close request as delivered to a window's listeners; the window closes unless one of them
// calls prevent_close.
class CloseRequest {
 public:
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

using CloseRequestListener = std::function<void(CloseRequest&)>;

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowState> state);

  // The label given in the configuration ("main").
  const std::string& label() const;
  // The application the window belongs to.
  App app() const;

  tarvel::Result<PhysicalPosition> outer_position() const;
  tarvel::Result<PhysicalSize> outer_size() const;
  tarvel::Result<bool> is_maximized() const;
  // Moves the outer rectangle's top-left corner; size and stacking stay.
  tarvel::Status set_outer_position(PhysicalPosition position) const;
  // Resizes the outer rectangle; its top-left corner stays.
  tarvel::Status set_outer_size(PhysicalSize size) const;
  tarvel::Status maximize() const;
  // Makes the window visible; does not restore a minimised one.
  tarvel::Status show() const;
  // Restores a minimised window to the state it had before (normal or maximised).
  tarvel::Status unminimize() const;
  // The part of the screen at `point` that windows may take (the taskbar and panels left out),
  // in physical pixels; the primary screen's when no screen holds the point.
  tarvel::Result<PhysicalRect> work_area_at(PhysicalPosition point) const;
  // Brings the window to the front with the keyboard focus.
  tarvel::Status set_focus() const;
  tarvel::Result<std::string> title() const;

  // The web views the window hosts.
  std::vector<Webview> webviews() const;

  // Calls `listener` on each close request of this window, before the app's window-event
  // handlers; the listener stays subscribed for the life of the window. Answers its id.
  uint64_t on_close_requested(CloseRequestListener listener) const;

  bool operator==(const Window& other) const { return state_ == other.state_; }

  const std::shared_ptr<detail::WindowState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::WindowState> state_;
};

class Webview {
 public:
  explicit Webview(std::shared_ptr<detail::WebviewState> state);

  const std::string& label() const;
  // The window hosting this web view; nothing once it has closed.
  std::optional<Window> window() const;

 private:
  std::shared_ptr<detail::WebviewState> state_;
};

// What happened to a window, as handed to the window-event handlers.
enum class WindowEventKind {
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  Focused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;  // for Focused: gained (true) or lost
};

using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;

}  // namespace shell
