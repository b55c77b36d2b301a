#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include "../src/internal.h"
#include "drag_request.h"
#include "plugin_args.h"
#include "shell/plugins.h"

namespace shell::plugins {

Plugin drag() {
  Plugin plugin{"drag", {}, nullptr};
  // A native drag runs its own event loop on the main thread until the pointer is released.
  plugin.operations["start_drag"] = {RunOn::Main, [](const PluginCall& call) -> tarvel::Result<Json> {
    auto request = parse_drag_request(call.args, *call.app.state()->scope);
    if (!request) return tarvel::make_error(request.error());
    QWidget* source = window_of(call);
    if (source == nullptr) return failed("plugin:drag|start_drag", "the calling window is gone");
    const QPixmap icon(QString::fromStdString(request.value().icon.string()));
    if (icon.isNull()) {
      return failed("plugin:drag|start_drag",
                    "the icon \"" + request.value().icon.string() + "\" is not a readable image");
    }
    // The page saves the file before it asks; a pointer released meanwhile ends the gesture, and
    // a drag started now would stick to the pointer until the next click.
    if (QGuiApplication::mouseButtons() == Qt::NoButton) return Json{{"result", "cancelled"}};

    QList<QUrl> urls;
    for (const auto& file : request.value().files) {
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    }
    auto* mime = new QMimeData;
    mime->setUrls(urls);  // text/uri-list
    // Qt deletes the drag object itself once the drag is over.
    QPointer<QDrag> drag = new QDrag(source);
    drag->setMimeData(mime);
    drag->setPixmap(icon);
    drag->setHotSpot(QPoint(icon.width() / 2, icon.height() / 2));
    const Qt::DropAction action =
        request.value().mode == DragMode::Move ? Qt::MoveAction : Qt::CopyAction;
    const Qt::DropAction done = drag->exec(action, action);
    return Json{{"result", done == Qt::IgnoreAction ? "cancelled" : "dropped"}};
  }};
  return plugin;
}

}  // namespace shell::plugins
