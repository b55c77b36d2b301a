/*
 * Builds the tables of native operations that can be called by name: dialogs, opening addresses,
 * system facts, HTTP, process control and the clipboard. Each builder returns a Plugin whose
 * operations pair the thread to run on with a handler. A handler takes its JSON arguments and the
 * calling window from the PluginCall and answers JSON or an error. Handlers that use Qt's dialogs
 * or clipboard are marked RunOn::Main, because Qt's GUI classes belong to the main thread. A
 * cancelled dialog is a success that answers null, so callers must tell it apart from an error.
 */
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QSysInfo>
#include <QWebEngineView>

#include "../src/internal.h"
#include "plugin_args.h"
#include "shell/plugins.h"

namespace shell::plugins {
namespace {

// An operation a later build provides; until then it refuses with a plain reason.
PluginOperation unavailable(std::string name) {
  return {RunOn::Worker, [name = std::move(name)](const PluginCall&) -> tarvel::Result<Json> {
            return tarvel::make_error(name + " is not available in this version");
          }};
}

// The value is computed once, when the plugin is built, and each call answers a copy of it. Use it
// only for facts that stay the same while the process runs.
PluginOperation constant(Json value) {
  return {RunOn::Worker,
          [value = std::move(value)](const PluginCall&) -> tarvel::Result<Json> { return value; }};
}

}  // namespace

// Looks the window up by the label of the calling page. With no match the result is null, and the
// file dialogs then open without a parent window.
QWidget* window_of(const PluginCall& call) {
  for (const Window& window : call.app.windows()) {
    if (window.label() == call.access.window_label) return window.state()->widget.data();
  }
  return nullptr;
}

bool is_openable_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "tg:", "mailto:"}) {
    // The length test must come first: std::equal reads as many characters of the address as the
    // scheme has.
    if (url.size() > scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), url.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      return true;
    }
  }
  return false;
}

Plugin dialog() {
  Plugin plugin{"dialog", {}, nullptr};
  plugin.operations["open"] = {RunOn::Main, [](const PluginCall& call) -> tarvel::Result<Json> {
    // An error from string_arg counts as "not given" here, for the title and the start folder
    // alike, so the dialog still opens with Qt's defaults.
    const auto title_arg = string_arg(call.args, "title");
    const QString title = title_arg ? QString::fromStdString(title_arg.value()) : QString();
    const auto start = string_arg(call.args, "defaultPath");
    const QString folder = start ? QString::fromStdString(start.value()) : QString();
    if (!flag_arg(call.args, "directory", false)) {
      const QString file = QFileDialog::getOpenFileName(window_of(call), title, folder);
      return file.isEmpty() ? Json(nullptr) : Json(file.toStdString());
    }
    const QString chosen = QFileDialog::getExistingDirectory(window_of(call), title, folder);
    if (chosen.isEmpty()) return Json(nullptr);
    // The folder is granted before its path is answered, so the caller never holds a path whose
    // grant is still to come. The single-file branch above grants nothing.
    call.app.state()->grant_folder(chosen.toStdString());
    return Json(chosen.toStdString());
  }};
  for (const char* name : {"ask", "confirm", "message", "save"}) {
    plugin.operations[name] = unavailable(std::string("dialog ") + name);
  }
  return plugin;
}

Plugin shell_open() {
  Plugin plugin{"shell", {}, nullptr};
  plugin.operations["open"] = {RunOn::Main, [](const PluginCall& call) -> tarvel::Result<Json> {
    auto url = string_arg(call.args, "path");
    if (!url) return tarvel::make_error(url.error());
    // The address is checked before the user's activation is asked for, so a refused address never
    // reaches user_activation::take.
    if (!is_openable_url(url.value())) {
      return tarvel::make_error("plugin:shell|open not allowed: only http, https, tg and mailto "
                                "addresses may be opened");
    }
    // A page's script alone never sends the user to another program.
    if (!user_activation::take(window_of(call))) {
      return tarvel::make_error("plugin:shell|open not allowed: not from a user's action");
    }
    if (!open_external(url.value())) {
      return tarvel::make_error("open failed: no program handles " + url.value());
    }
    return Json(nullptr);
  }};
  return plugin;
}

Plugin os() {
  Plugin plugin{"os", {}, nullptr};
  auto& ops = plugin.operations;
  ops["platform"] = constant(QSysInfo::kernelType().toStdString());
  ops["os_type"] = constant(QSysInfo::kernelType().toStdString());
  ops["family"] = constant("unix");
  ops["arch"] = constant(QSysInfo::currentCpuArchitecture() == QStringLiteral("x86_64")
                             ? "x86_64"
                             : QSysInfo::currentCpuArchitecture().toStdString());
  ops["version"] = constant(QSysInfo::kernelVersion().toStdString());
  ops["exe_extension"] = constant("");
  // Unlike the constants above, the locale is asked for at each call.
  ops["locale"] = {RunOn::Main, [](const PluginCall&) -> tarvel::Result<Json> {
                     return Json(QLocale::system().bcp47Name().toStdString());
                   }};
  return plugin;
}

Plugin http() {
  Plugin plugin{"http", {}, nullptr};
  for (const char* name : {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body",
                           "fetch_send"}) {
    // The handler keeps only the pointer `name`. That outlives the loop because it points to a
    // string literal; a name built at run time would have to be captured as a std::string.
    plugin.operations[name] = {
        RunOn::Worker, [name](const PluginCall& call) -> tarvel::Result<Json> {
          // The web view fetches for itself; this service fetches only addresses in its scope.
          if (call.app.state()->context.capabilities.http_scope.empty()) {
            return tarvel::make_error(std::string("plugin:http|") + name +
                                      " not allowed: no address is in the HTTP scope");
          }
          return tarvel::make_error(std::string("plugin:http|") + name + " is not available");
        }};
  }
  return plugin;
}

Plugin process() {
  Plugin plugin{"process", {}, nullptr};
  plugin.operations["exit"] = {RunOn::Main, [](const PluginCall& call) -> tarvel::Result<Json> {
    int code = 0;
    // A missing code, or one that is not an integer (such as "1" or 1.5), leaves the exit code at
    // 0 instead of failing the call.
    if (call.args.is_object() && call.args.contains("code") && call.args.at("code").is_number_integer()) {
      code = call.args.at("code").get<int>();
    }
    call.app.exit(code);
    return Json(nullptr);
  }};
  plugin.operations["restart"] = {RunOn::Main, [](const PluginCall& call) -> tarvel::Result<Json> {
    if (auto restarted = call.app.restart(); !restarted) return tarvel::make_error(restarted.error());
    return Json(nullptr);
  }};
  return plugin;
}

Plugin clipboard() {
  Plugin plugin{"clipboard", {}, nullptr};
  plugin.operations["read_text"] = {RunOn::Main, [](const PluginCall&) -> tarvel::Result<Json> {
    return Json(QGuiApplication::clipboard()->text().toStdString());
  }};
  plugin.operations["write_text"] = {RunOn::Main, [](const PluginCall& call) -> tarvel::Result<Json> {
    auto text = string_arg(call.args, "text");
    // Without a text the call fails before the clipboard is touched, so its old content stays.
    if (!text) return tarvel::make_error(text.error());
    QGuiApplication::clipboard()->setText(QString::fromStdString(text.value()));
    return Json(nullptr);
  }};
  return plugin;
}

}  // namespace shell::plugins
