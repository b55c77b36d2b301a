// A user's action in a window, as the system delivered it: a page's script can make none.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include "internal.h"

namespace shell::user_activation {
namespace {

// As long as the engine's own transient activation lasts.
constexpr qint64 kLifespanMs = 5000;

class Watcher : public QObject {
 public:
  using QObject::QObject;

  bool take(const QWidget* window) {
    const auto found = last_.find(window);
    if (found == last_.end() || clock_.elapsed() - found.value() > kLifespanMs) return false;
    last_.erase(found);
    return true;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::TouchBegin:
        // Only what came from the system: events an application posts itself are not spontaneous.
        if (event->spontaneous() && watched->isWidgetType()) {
          last_[static_cast<QWidget*>(watched)->window()] = clock_.elapsed();
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QElapsedTimer clock_ = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  QHash<const QWidget*, qint64> last_;
};

QPointer<Watcher>& watcher() {
  static QPointer<Watcher> instance;
  return instance;
}

}  // namespace

void watch(QApplication* app) {
  if (watcher()) return;
  watcher() = new Watcher(app);
  app->installEventFilter(watcher());
}

bool take(const QWidget* window) { return window != nullptr && watcher() && watcher()->take(window); }

}  // namespace shell::user_activation
