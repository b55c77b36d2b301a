// The shell's own state behind the public handles. Only the shell's sources include this.
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWebEnginePage>
#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "storage_mirror.h"

class QMenu;
class QWebEngineProfile;
class QWebEngineView;

namespace shell {
class ShellWindow;
class BridgeObject;

namespace detail {

struct AppState : std::enable_shared_from_this<AppState> {
  AppContext context;
  std::vector<Plugin> plugins;  // the path service first, then the builder's plugins in order
  InvokeHandler invoke_handler;
  std::vector<WindowEventHandler> window_event_handlers;
  std::unique_ptr<FsScope> scope;
  std::filesystem::path data_dir;   // the persistent profile and the granted folders
  std::filesystem::path cache_dir;  // the application's cache folder
  QWebEngineProfile* profile = nullptr;
  std::unique_ptr<StorageMirror> storage_mirror;  // the app page's local storage, kept at once
  std::vector<std::shared_ptr<WindowState>> windows;
  std::vector<std::shared_ptr<TrayState>> trays;
  uint64_t next_id = 1;

  const Plugin* find_plugin(std::string_view name) const;
  // Adds a folder chosen in the folder picker to the scope and keeps the grant for later runs.
  void grant_folder(const std::filesystem::path& folder);
};

struct WebviewState {
  std::string label;
  QPointer<QWebEngineView> view;
  std::weak_ptr<WindowState> window;
};

struct WindowState {
  std::string label;
  QPointer<ShellWindow> widget;
  std::weak_ptr<AppState> app;
  std::vector<std::shared_ptr<WebviewState>> webviews;
  std::vector<std::pair<uint64_t, CloseRequestListener>> close_listeners;
};

struct MenuItemState {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct MenuState {
  std::vector<MenuItem> items;
};

struct TrayState {
  std::string id;
  std::weak_ptr<AppState> app;
  std::unique_ptr<QSystemTrayIcon> icon;
  std::unique_ptr<QMenu> menu;
};

std::shared_ptr<AppState> lock(const std::weak_ptr<AppState>& app);

}  // namespace detail

// The top-level widget of one window; reports its events to the shell.
class ShellWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ShellWindow(std::weak_ptr<detail::WindowState> state);
  ~ShellWindow() override;

  // Outer geometry (logical pixels) set before the window manager has framed the window: Qt
  // takes the frame as empty until then, so it is set again once the window is exposed.
  void keep_outer_position(QPoint position);
  void keep_outer_size(QSize size);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void emit_event(const WindowEvent& event);
  bool framed() const;
  void apply_outer_size(QSize size);
  std::weak_ptr<detail::WindowState> state_;
  std::optional<QPoint> pending_position_;
  std::optional<QSize> pending_size_;
};

// The page of a web view: keeps navigation on the app's own origin.
class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  // Whether an app page has been loaded into this page before.
  bool app_loaded_ = false;
  // A navigation held back while the HTTP cache was cleared, and started again now.
  QUrl resumed_url_;
};

// The object a page's bridge script talks to over the web channel.
class BridgeObject : public QObject {
  Q_OBJECT
 public:
  BridgeObject(std::weak_ptr<detail::AppState> app, std::weak_ptr<detail::WebviewState> webview,
               QWebEnginePage* page);

  // A call from the page: `id` is unique within the page's document, `kind` is "json" (payload
  // is JSON text) or "bytes" (base64).
  Q_INVOKABLE void invoke(const QString& id, const QString& command, const QString& kind,
                          const QString& payload);

  // Sends an answer to the page: `json` is the result, or the error text as a JSON string.
  void send_answer(const QString& id, bool ok, const std::string& json);

 signals:
  void answer(const QString& id, bool ok, const QString& json);

 private:
  std::weak_ptr<detail::AppState> app_;
  std::weak_ptr<detail::WebviewState> webview_;
  QPointer<QWebEnginePage> page_;
};

// The page-side end of the local-storage copy: the page's script hands it each batch of changes.
class StorageObject : public QObject {
  Q_OBJECT
 public:
  StorageObject(std::weak_ptr<detail::AppState> app, QWebEnginePage* page);

  // One batch of the app page's local-storage changes (StorageMirror::apply); other pages' are
  // not taken.
  Q_INVOKABLE void apply(const QString& batch);

 private:
  std::weak_ptr<detail::AppState> app_;
  QPointer<QWebEnginePage> page_;
};

// Calls `on_signal` in the event loop for each SIGTERM, SIGINT and SIGHUP. The web engine resets
// these signals when it starts, so this is called again once it has; later calls only install
// the handlers anew.
void watch_exit_signals(QObject* owner, std::function<void()> on_signal);

// Hands an address to the system's default handler.
bool open_external(const std::string& url);

// Whether an address may leave the program for the system's handlers: only for a user's action.
namespace user_activation {
// Watches the application's input: a key, mouse button or touch press that the system delivered
// to a window is a user's action in it for 5 s, as the engine's own transient activation.
void watch(QApplication* app);
// Whether the user acted in `window` within that time; taking it ends it, so that one action
// opens one address.
bool take(const QWidget* window);
}  // namespace user_activation

// The origin of a page address, e.g. "tarvel://localhost".
std::string origin_of(const QUrl& url);

}  // namespace shell
