// The system tray icon.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/menu.h"
#include "shell/types.h"

namespace shell {

class App;
namespace detail {
struct TrayState;
}

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

// A mouse event on the tray icon. A click comes as two events: Down, then Up.
struct TrayIconEvent {
  TrayIconEventKind kind;
  MouseButton button = MouseButton::Left;           // for Click and DoubleClick
  MouseButtonState button_state = MouseButtonState::Up;  // for Click
  PhysicalPosition position;
  PhysicalRect rect;
  std::string id;
};

class TrayIcon;
using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<detail::TrayState> state) : state_(std::move(state)) {}

  const std::string& id() const;
  // The application the icon belongs to.
  App app() const;

 private:
  std::shared_ptr<detail::TrayState> state_;
};

// The settings of a tray icon; build() shows it until the program ends.
struct TrayIconBuilder {
  Icon icon;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  std::optional<std::string> tooltip;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;

  tarvel::Result<TrayIcon> build(const App& app) const;
};

}  // namespace shell
