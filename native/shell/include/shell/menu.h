// Menus and menu items: created on the main thread, shown by a tray icon.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace shell {

class App;
namespace detail {
struct MenuState;
struct MenuItemState;
}  // namespace detail

// A plain command item: no check mark, no icon, no submenu.
class MenuItem {
 public:
  // Creates an item; `accelerator` is a key sequence such as "Ctrl+Q", or nothing.
  static tarvel::Result<MenuItem> create(const App& app, std::string id, std::string text,
                                         bool enabled,
                                         std::optional<std::string> accelerator = std::nullopt);

  const std::string& id() const;
  const std::string& text() const;
  bool enabled() const;

  const std::shared_ptr<detail::MenuItemState>& state() const { return state_; }

 private:
  explicit MenuItem(std::shared_ptr<detail::MenuItemState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::MenuItemState> state_;
};

class Menu {
 public:
  // A menu of the items in display order.
  static tarvel::Result<Menu> with_items(const App& app, const std::vector<MenuItem>& items);

  // The items in display order.
  std::vector<MenuItem> items() const;

  const std::shared_ptr<detail::MenuState>& state() const { return state_; }

 private:
  explicit Menu(std::shared_ptr<detail::MenuState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::MenuState> state_;
};

// A chosen menu item, by its id.
struct MenuEvent {
  std::string id;
};

using MenuEventHandler = std::function<void(const App&, const MenuEvent&)>;

}  // namespace shell
