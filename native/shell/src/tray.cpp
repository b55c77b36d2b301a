/*
 * Creates menu items, menus and tray icons as handles around shared state, and turns Qt's signals
 * into calls of the builder's handlers. build checks the image, fills a new tray state, connects
 * the menu actions and the icon's activation, then shows the icon and stores the state with the
 * application. The slots refer to the tray and the application weakly and do nothing once the one
 * they need is gone.
 */
#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>

#include "internal.h"

namespace shell {

tarvel::Result<MenuItem> MenuItem::create(const App& app, std::string id, std::string text,
                                          bool enabled, std::optional<std::string> accelerator) {
  if (!app.state()) return tarvel::make_error("no application");
  auto state = std::make_shared<detail::MenuItemState>();
  state->id = std::move(id);
  state->text = std::move(text);
  state->enabled = enabled;
  state->accelerator = std::move(accelerator);
  return MenuItem(std::move(state));
}

const std::string& MenuItem::id() const { return state_->id; }
const std::string& MenuItem::text() const { return state_->text; }
bool MenuItem::enabled() const { return state_->enabled; }

tarvel::Result<Menu> Menu::with_items(const App& app, const std::vector<MenuItem>& items) {
  if (!app.state()) return tarvel::make_error("no application");
  auto state = std::make_shared<detail::MenuState>();
  // The list is copied, so later changes to the caller's vector do not reach the menu.
  state->items = items;
  return Menu(std::move(state));
}

std::vector<MenuItem> Menu::items() const { return state_->items; }

const std::string& TrayIcon::id() const { return state_->id; }

App TrayIcon::app() const { return App(detail::lock(state_->app)); }

tarvel::Result<TrayIcon> TrayIconBuilder::build(const App& app) const {
  // Four bytes per pixel: a 32x32 icon needs exactly 4096. Zero width is refused separately, since
  // an empty buffer would match it.
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width == 0) {
    return tarvel::make_error("the tray icon's image is not " + std::to_string(icon.width) + "x" +
                              std::to_string(icon.height) + " RGBA pixels");
  }
  auto state = std::make_shared<detail::TrayState>();
  const std::shared_ptr<detail::AppState>& app_state = app.state();
  state->id = "tray-" + std::to_string(app_state->next_id++);
  state->app = app_state;
  // This image only borrows the builder's pixels, in rows without padding; copy() below gives the
  // icon data of its own.
  QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
               static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  state->icon = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image.copy())));
  if (tooltip) state->icon->setToolTip(QString::fromStdString(*tooltip));

  // The icon's connection holds its slot and the state owns the icon, so a shared pointer in the
  // slot would form a cycle and the state would never be freed.
  const std::weak_ptr<detail::TrayState> weak = state;
  const std::weak_ptr<detail::AppState> weak_app = app_state;
  if (menu) {
    state->menu = std::make_unique<QMenu>();
    for (const MenuItem& item : menu->items()) {
      QAction* action = state->menu->addAction(QString::fromStdString(item.text()));
      action->setEnabled(item.enabled());
      if (item.state()->accelerator) {
        action->setShortcut(QKeySequence(QString::fromStdString(*item.state()->accelerator)));
      }
      // The handler and the id are captured by value, so the action still works after the builder
      // and its menu handle are gone.
      QObject::connect(action, &QAction::triggered,
                       [handler = on_menu_event, weak_app, id = item.id()] {
                         auto owner = weak_app.lock();
                         if (owner && handler) handler(App(owner), MenuEvent{id});
                       });
    }
    // Qt does not take ownership of a context menu, so the tray state has to keep it alive.
    state->icon->setContextMenu(state->menu.get());
  }

  QObject::connect(
      state->icon.get(), &QSystemTrayIcon::activated,
      [weak, handler = on_tray_icon_event,
       left_menu = show_menu_on_left_click](QSystemTrayIcon::ActivationReason reason) {
        // The locked pointer keeps the tray alive until the slot ends, even if a handler drops the
        // application's reference to it.
        auto tray = weak.lock();
        if (!tray) return;
        const QPoint cursor = QCursor::pos();
        const QRect area = tray->icon->geometry();
        TrayIconEvent event{TrayIconEventKind::Click};
        event.position = {cursor.x(), cursor.y()};
        event.rect = {{area.x(), area.y()},
                      {static_cast<uint32_t>(area.width()), static_cast<uint32_t>(area.height())}};
        event.id = tray->id;
        auto deliver = [&](TrayIconEventKind kind, MouseButton button) {
          if (!handler) return;
          event.kind = kind;
          event.button = button;
          // Qt reports a click as one activation, so it is delivered as two events, Down and then
          // Up. A double click reaches the handler once.
          if (kind == TrayIconEventKind::Click) {
            event.button_state = MouseButtonState::Down;
            handler(TrayIcon(tray), event);
            event.button_state = MouseButtonState::Up;
          }
          handler(TrayIcon(tray), event);
        };
        switch (reason) {
          case QSystemTrayIcon::Trigger:
            deliver(TrayIconEventKind::Click, MouseButton::Left);
            // The menu opens after the handler has seen both click events, and also when there is
            // no handler.
            if (left_menu && tray->menu) tray->menu->popup(cursor);
            break;
          // Only the event is sent here; Qt itself opens the menu set with setContextMenu.
          case QSystemTrayIcon::Context:
            deliver(TrayIconEventKind::Click, MouseButton::Right);
            break;
          case QSystemTrayIcon::MiddleClick:
            deliver(TrayIconEventKind::Click, MouseButton::Middle);
            break;
          case QSystemTrayIcon::DoubleClick:
            deliver(TrayIconEventKind::DoubleClick, MouseButton::Left);
            break;
          default:
            break;
        }
      });
  state->icon->show();
  // The application's list owns the tray, so the icon stays when the caller drops the returned
  // handle; the tray's weak link back avoids a cycle.
  app_state->trays.push_back(state);
  return TrayIcon(state);
}

}  // namespace shell
