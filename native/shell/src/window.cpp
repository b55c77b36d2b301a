/*
 * Lets callers drive a Qt window through Window and Webview handles, and tells the application's
 * handlers what happens to it. A handle wraps shared state whose widget pointer is tested before
 * the widget is used; a null one gives an error result. Positions and sizes are physical pixels on
 * the outside and are converted by the device pixel ratio. In the other direction, ShellWindow's
 * event overrides and destructor go through emit_event(), which follows weak pointers to the
 * application and drops the event once either state is gone.
 */
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWebEngineView>
#include <QWindow>

#include "internal.h"

namespace shell {
namespace {

tarvel::Error closed() { return tarvel::make_error("the window has closed"); }

// Qt measures in device-independent pixels; the interfaces speak physical pixels.
double scale_of(const QWidget* widget) { return widget->devicePixelRatioF(); }

// The outer rectangle by the native window's frame margins, read again once the window manager
// has announced new ones. The widget's own frame geometry keeps the margins of its last move or
// resize: a window manager that takes the borders off a maximised window after resizing it would
// leave the old borders around the new rectangle.
QRect outer_rect(const QWidget* widget) {
  return widget->windowHandle() != nullptr ? widget->windowHandle()->frameGeometry() : widget->frameGeometry();
}

}  // namespace

namespace detail {
// The returned shared pointer keeps the application state alive while the caller uses it. An ended
// application throws, as app() and on_close_requested() have no error in their return types.
std::shared_ptr<AppState> lock(const std::weak_ptr<AppState>& app) {
  auto state = app.lock();
  if (!state) throw std::logic_error("the application has ended");
  return state;
}
}  // namespace detail

Window::Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const { return state_->label; }

App Window::app() const { return App(detail::lock(state_->app)); }

tarvel::Result<PhysicalPosition> Window::outer_position() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  const QPoint p = outer_rect(w).topLeft();
  const double s = scale_of(w);
  // Halves round away from zero: at a ratio of 1.5, x = 101 gives 151.5 and becomes 152. The type
  // is signed because a screen left of or above the primary one has negative coordinates.
  return PhysicalPosition{static_cast<int32_t>(std::lround(p.x() * s)),
                          static_cast<int32_t>(std::lround(p.y() * s))};
}

tarvel::Result<PhysicalSize> Window::outer_size() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  const QSize size = outer_rect(w).size();
  const double s = scale_of(w);
  return PhysicalSize{static_cast<uint32_t>(std::lround(size.width() * s)),
                      static_cast<uint32_t>(std::lround(size.height() * s))};
}

tarvel::Result<bool> Window::is_maximized() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  return w->isMaximized();
}

tarvel::Status Window::set_outer_position(PhysicalPosition position) const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  const double s = scale_of(w);
  // The reverse conversion: at a ratio of 1.5, a physical x of 300 becomes 200.
  w->keep_outer_position(QPoint(static_cast<int>(std::lround(position.x / s)),
                                static_cast<int>(std::lround(position.y / s))));
  return {};
}

tarvel::Status Window::set_outer_size(PhysicalSize size) const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  const double s = scale_of(w);
  w->keep_outer_size(QSize(static_cast<int>(std::lround(size.width / s)),
                           static_cast<int>(std::lround(size.height / s))));
  return {};
}

tarvel::Status Window::maximize() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  // Adding the bit keeps the other state bits, such as full-screen, as they are.
  w->setWindowState(w->windowState() | Qt::WindowMaximized);
  return {};
}

tarvel::Status Window::show() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  w->setVisible(true);
  return {};
}

tarvel::Status Window::unminimize() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  // Clears this bit alone, so a window that was maximised before it was minimised comes back
  // maximised.
  if (w->windowState() & Qt::WindowMinimized) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  return {};
}

tarvel::Result<PhysicalRect> Window::work_area_at(PhysicalPosition point) const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  const double s = scale_of(w);
  QScreen* screen = QGuiApplication::screenAt(QPoint(static_cast<int>(std::lround(point.x / s)),
                                                     static_cast<int>(std::lround(point.y / s))));
  // A point between or outside the screens falls back to the primary one; only a system without
  // any screen is an error.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return tarvel::make_error("no screen");
  // Leaves out what panels and docks reserve: a 1920x1080 screen with a 40-pixel panel on top
  // gives y = 40 and a height of 1040.
  const QRect area = screen->availableGeometry();
  const double scale = screen->devicePixelRatio();
  return PhysicalRect{{static_cast<int32_t>(std::lround(area.x() * scale)), static_cast<int32_t>(std::lround(area.y() * scale))},
                      {static_cast<uint32_t>(std::lround(area.width() * scale)),
                       static_cast<uint32_t>(std::lround(area.height() * scale))}};
}

tarvel::Status Window::set_focus() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  w->raise();
  w->activateWindow();
  return {};
}

tarvel::Result<std::string> Window::title() const {
  ShellWindow* w = state_->widget;
  if (w == nullptr) return closed();
  return w->windowTitle().toStdString();
}

std::vector<Webview> Window::webviews() const {
  std::vector<Webview> out;
  for (const auto& webview : state_->webviews) out.emplace_back(webview);
  return out;
}

uint64_t Window::on_close_requested(CloseRequestListener listener) const {
  // Locked first, so that an ended application throws before a listener is stored. The id comes
  // from the application's counter, so listeners of two windows do not share one.
  auto app = detail::lock(state_->app);
  const uint64_t id = app->next_id++;
  state_->close_listeners.emplace_back(id, std::move(listener));
  return id;
}

Webview::Webview(std::shared_ptr<detail::WebviewState> state) : state_(std::move(state)) {}

const std::string& Webview::label() const { return state_->label; }

std::optional<Window> Webview::window() const {
  // The link back is weak because the window state owns its webviews; a strong one would keep both
  // alive for ever.
  auto window = state_->window.lock();
  if (!window) return std::nullopt;
  return Window(window);
}

ShellWindow::ShellWindow(std::weak_ptr<detail::WindowState> state) : state_(std::move(state)) {
  // An accepted close deletes the widget, which runs the destructor and so sends Destroyed.
  setAttribute(Qt::WA_DeleteOnClose);
}

ShellWindow::~ShellWindow() {
  // Handlers hear of Destroyed while the window is still in the application's list. The local
  // pointer keeps the state alive through the erase.
  if (auto state = state_.lock()) {
    emit_event({WindowEventKind::Destroyed});
    if (auto app = state->app.lock()) {
      std::erase(app->windows, state);
    }
  }
}

// Until the native window is exposed its frame margins may still be missing, so the keep_ methods
// store their request for later.
bool ShellWindow::framed() const { return windowHandle() != nullptr && windowHandle()->isExposed(); }

void ShellWindow::apply_outer_size(QSize size) {
  // resize() sets the client area; take the frame off the requested outer size.
  const QSize frame = outer_rect(this).size() - this->size();
  // With a client area of 800x600 inside an outer 816x639, the frame is 16x39, so a requested
  // 800x600 resizes the client to 784x561. A request smaller than the frame stops at 0.
  resize(std::max(size.width() - frame.width(), 0), std::max(size.height() - frame.height(), 0));
}

void ShellWindow::keep_outer_position(QPoint position) {
  move(position);
  if (framed()) return;
  // A later request before the first expose replaces this one. Qt moves a filter that is already
  // installed instead of adding it twice, so repeated calls still handle an event once.
  pending_position_ = position;
  if (windowHandle() != nullptr) windowHandle()->installEventFilter(this);
}

void ShellWindow::keep_outer_size(QSize size) {
  // Applied now with the margins known so far and again on expose: a width of 800 stays 800
  // without margins, but must become 784 once 16 pixels of frame appear.
  apply_outer_size(size);
  if (framed()) return;
  pending_size_ = size;
  if (windowHandle() != nullptr) windowHandle()->installEventFilter(this);
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && framed() && (pending_position_ || pending_size_)) {
    // A maximised or full-screen window keeps the geometry the window manager gave it.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
      if (pending_position_) move(*pending_position_);
      if (pending_size_) apply_outer_size(*pending_size_);
    }
    // Cleared even when a maximised window skipped them; otherwise a later expose would undo the
    // user's own move or resize.
    pending_position_.reset();
    pending_size_.reset();
  }
  return QWidget::eventFilter(watched, event);
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  auto state = state_.lock();
  // A close event starts out accepted, so without state the window closes and no listener is
  // asked.
  if (!state) return;
  CloseRequest request;
  // Copy: a listener may subscribe another one while it runs.
  const auto listeners = state->close_listeners;
  // The listeners share one request, and its verdict is read after the last of them: a prevented
  // close does not stop the remaining calls.
  for (const auto& [id, listener] : listeners) listener(request);
  if (request.prevented()) {
    event->ignore();
    return;
  }
  // Sent only for a close that goes ahead, and before the deletion that sends Destroyed.
  emit_event({WindowEventKind::CloseRequested});
  event->accept();
}

void ShellWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  emit_event({WindowEventKind::Moved});
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit_event({WindowEventKind::Resized});
}

void ShellWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt sends this for gaining and for losing activation; the flag in the event tells which.
  if (event->type() == QEvent::ActivationChange) {
    emit_event({WindowEventKind::Focused, isActiveWindow()});
  }
}

void ShellWindow::emit_event(const WindowEvent& event) {
  auto state = state_.lock();
  if (!state) return;
  auto app = state->app.lock();
  if (!app) return;
  const Window window(state);
  // Copied so that a handler may register another one during the loop without invalidating the
  // iterators.
  const auto handlers = app->window_event_handlers;
  for (const auto& handler : handlers) handler(window, event);
}

}  // namespace shell
