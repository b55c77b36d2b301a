/*
 * Carries the page's calls into the shell and the answers back. BridgeObject::invoke reads a
 * call's body, notes which window and origin it comes from, and hands it either to the
 * application's handler or, once check_call allows it, to a plugin's operation. Answers return
 * through a Responder, which queues them to the main thread, where send_answer emits them under
 * the call's id. StorageObject takes the page's local storage changes to the storage mirror, from
 * the app's own origin only.
 */
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>


#include "common/spawn.h"
#include "internal.h"
#include "shell/runtime.h"

namespace shell {
namespace {

// Base64 without line breaks, as the page's atob expects.
std::vector<uint8_t> decode_base64(const QString& text) {
  const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
  return {bytes.begin(), bytes.end()};
}

// Gives the call its one answer, from either side of the result.
void settle(const Responder& responder, tarvel::Result<Json> result) {
  if (result.ok()) {
    responder.resolve(std::move(result).value());
  } else {
    responder.reject(result.error());
  }
}

}  // namespace

std::string origin_of(const QUrl& url) {
  return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                      QUrl::RemoveUserInfo)
      .toString()
      .toStdString();
}

// Only the address's syntax is checked here. Which schemes may leave is the caller's choice:
// app.cpp passes http and https alone.
bool open_external(const std::string& url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid()) return false;
#if defined(__linux__)
  // The desktop's default handler, started with the standard descriptors alone: Qt's own start
  // would hand it every descriptor of the web engine that lacks close-on-exec.
  return tarvel::spawn::start_detached({"xdg-open", address.toString(QUrl::FullyEncoded).toStdString()}) == 0;
#else
  return QDesktopServices::openUrl(address);
#endif
}

// The page is the parent and deletes this object with itself. The app and the webview are held
// weakly, so a bridge never keeps them alive.
BridgeObject::BridgeObject(std::weak_ptr<detail::AppState> app,
                           std::weak_ptr<detail::WebviewState> webview, QWebEnginePage* page)
    : QObject(page), app_(std::move(app)), webview_(std::move(webview)), page_(page) {}

StorageObject::StorageObject(std::weak_ptr<detail::AppState> app, QWebEnginePage* page)
    : QObject(page), app_(std::move(app)), page_(page) {}

// The origin is read at each call, since the page may have moved elsewhere since the object was
// registered. A batch from another origin is dropped without an answer.
void StorageObject::apply(const QString& batch) {
  auto app = app_.lock();
  if (!app || !app->storage_mirror || !page_ || origin_of(page_->url()) != kAppOrigin) return;
  app->storage_mirror->apply(batch.toStdString());
}

void BridgeObject::send_answer(const QString& id, bool ok, const std::string& json) {
  emit answer(id, ok, QString::fromStdString(json));
}

void BridgeObject::invoke(const QString& id, const QString& command_text, const QString& kind,
                          const QString& payload) {
  auto app_state = app_.lock();
  auto webview = webview_.lock();
  if (!app_state || !webview || !page_) return;
  // An operation may answer from another thread and after the page has gone. The queued call moves
  // the answer to the application's thread, and the QPointer is tested only there, where the
  // bridge is also deleted; without a bridge the answer is dropped.
  const Responder responder([bridge = QPointer<BridgeObject>(this), id](bool ok, std::string json) {
    QMetaObject::invokeMethod(qApp, [bridge, id, ok, json = std::move(json)] {
      if (bridge) bridge->send_answer(id, ok, json);
    }, Qt::QueuedConnection);
  });

  InvokeAccess access;
  access.webview_label = webview->label;
  if (auto window = webview->window.lock()) access.window_label = window->label;
  // Taken from the page itself, not from anything the call claims, and fixed now: a later
  // navigation does not change whose call this was.
  access.origin = origin_of(page_->url());
  const std::string command = command_text.toStdString();

  InvokeBody body = Json(nullptr);
  if (kind == QStringLiteral("bytes")) {
    body = decode_base64(payload);
  } else {
    // The last argument turns exceptions off, so bad text, an empty payload included, comes back
    // as a discarded value.
    Json parsed = Json::parse(payload.toStdString(), nullptr, false);
    if (parsed.is_discarded()) {
      responder.reject("invalid args for command `" + command + "`: not JSON");
      return;
    }
    body = std::move(parsed);
  }

  const CapabilitySet& capabilities = app_state->context.capabilities;
  const CallSource source{access.window_label, access.origin};

  if (!command.starts_with("plugin:")) {
    // The application's own commands need no capability, but only the app's pages may call them.
    if (capabilities.local_only && access.origin != kAppOrigin) {
      responder.reject(command + " not allowed: pages from " + access.origin +
                       " may call nothing");
      return;
    }
    // A handler that returns false has not taken the command and must not have answered it, as the
    // rejection follows here. One that returns true owes the answer and may keep the responder for
    // later.
    if (!app_state->invoke_handler ||
        !app_state->invoke_handler(Invoke{command, std::move(body), responder, access})) {
      responder.reject("Command " + command + " not found");
    }
    return;
  }

  // Seven is the length of "plugin:", so "plugin:a|b" gives namespace "a" and operation "b".
  const std::string_view name = std::string_view(command).substr(7);
  const size_t bar = name.find('|');
  if (bar == std::string_view::npos) {
    responder.reject("Command " + command + " not found");
    return;
  }
  const std::string namespace_(name.substr(0, bar));
  const std::string operation(name.substr(bar + 1));
  // Null when the body is bytes; the check and the operation then both see an empty object.
  const Json* args = std::get_if<Json>(&body);
  const Json none = Json::object();
  // Checked before the lookup, so a call that is not allowed gets the check's error whether or not
  // the plugin exists.
  if (auto allowed = check_call(capabilities, *app_state->scope, source, namespace_, operation,
                                args != nullptr ? *args : none);
      !allowed) {
    responder.reject(allowed.error());
    return;
  }
  const Plugin* plugin = app_state->find_plugin(namespace_);
  const PluginOperation* found = nullptr;
  if (plugin != nullptr) {
    const auto it = plugin->operations.find(operation);
    if (it != plugin->operations.end()) found = &it->second;
  }
  if (found == nullptr) {
    responder.reject("Command " + command + " not found");
    return;
  }
  const PluginOperation op = *found;
  // Everything is captured by value because invoke returns before this runs; the shared app_state
  // keeps the app's state alive until then.
  auto run = [app_state, op, responder, access, command, args = args ? *args : Json::object()] {
    settle(responder, run_operation(op, PluginCall{App(app_state), args, access}, command));
  };
  switch (op.run_on) {
    case RunOn::Main:
      // Later in the loop: a dialog's own event loop must not run inside the channel's delivery.
      QTimer::singleShot(0, qApp, run);
      break;
    case RunOn::Worker:
      runtime::spawn(run);
      break;
    case RunOn::Blocking:
      runtime::post_blocking(run);
      break;
  }
}

}  // namespace shell
