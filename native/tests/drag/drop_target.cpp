// A window titled "drop target" that takes file drops and prints each dropped URI on its own line,
// and "enter" when a drag of files comes over it, so that a test knows when to let go.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <cstdio>

class DropTarget : public QWidget {
 public:
  DropTarget() {
    setWindowTitle("drop target");
    setAcceptDrops(true);
    resize(300, 300);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    std::printf("enter\n");
    std::fflush(stdout);
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    for (const QUrl& url : event->mimeData()->urls()) {
      std::printf("%s\n", url.toString(QUrl::FullyEncoded).toUtf8().constData());
    }
    std::fflush(stdout);
    event->acceptProposedAction();
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  DropTarget target;
  target.show();
  return app.exec();
}
