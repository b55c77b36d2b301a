#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPalette>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bridge_script.h"
#include "internal.h"
#include "shell/plugins.h"
#include "updater.h"

namespace shell {
namespace {

constexpr const char* kScheme = "tarvel";
constexpr const char* kGrantsFile = "granted_folders.json";
constexpr const char* kStorageFile = "local_storage.journal";
// How long either side of an update's restart waits for the other.
constexpr std::chrono::seconds kHandoverBound(30);
// How long a held-back app navigation waits for the HTTP cache to be cleared.
constexpr int kCacheClearDelayMs = 200;

// Serves the embedded web application under tarvel://localhost.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(const EmbeddedAssets& assets, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() != QStringLiteral("localhost")) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const ResolvedAsset asset = resolve_asset(assets_, url.path().toStdString());
    if (asset.entry == nullptr) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    std::optional<std::string> bytes = decompress_asset(*asset.entry);
    if (!bytes) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset.mime_type), buffer);
  }

 private:
  const EmbeddedAssets& assets_;
};

// Qt's channel client and our page-side bridge (src/bridge.js), wrapped in one function.
// `kept_storage`: StorageMirror::snapshot_json of what the shell kept of the page's local storage.
QString bridge_script(const std::string& kept_storage) {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!channel.open(QIODevice::ReadOnly)) return {};
  const std::string kept = "const keptStorage = JSON.parse(" + Json(kept_storage).dump() + ");\n";
  return QStringLiteral("(function () {\n") + QString::fromUtf8(channel.readAll()) +
         QString::fromStdString(kept) + QString::fromUtf8(generated::kBridgeScript) + QStringLiteral("\n})();");
}

QIcon to_qicon(const Icon& icon) {
  QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
               static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

// The page address of a configured window: "index.html" names the app's root page.
QUrl page_url(const std::string& url) {
  QString path = QString::fromStdString(url);
  if (path == QStringLiteral("index.html")) path.clear();
  if (path.startsWith('/')) path.remove(0, 1);
  return QUrl(QStringLiteral("tarvel://localhost/") + path);
}

[[noreturn]] void fail_setup(const std::string& message) {
  std::fprintf(stderr, "error while running the setup of the application: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

tarvel::Status create_window(const std::shared_ptr<detail::AppState>& app,
                             const WindowEntry& entry, const QString& script) {
  auto state = std::make_shared<detail::WindowState>();
  state->label = entry.label;
  state->app = app;
  auto* widget = new ShellWindow(state);
  state->widget = widget;
  widget->setWindowTitle(QString::fromStdString(entry.title));
  widget->resize(static_cast<int>(entry.width), static_cast<int>(entry.height));
  if (entry.min_width || entry.min_height) {
    widget->setMinimumSize(static_cast<int>(entry.min_width.value_or(0)),
                           static_cast<int>(entry.min_height.value_or(0)));
  }
  if (entry.max_width || entry.max_height) {
    widget->setMaximumSize(static_cast<int>(entry.max_width.value_or(QWIDGETSIZE_MAX)),
                           static_cast<int>(entry.max_height.value_or(QWIDGETSIZE_MAX)));
  }
  if (entry.x && entry.y) widget->move(static_cast<int>(*entry.x), static_cast<int>(*entry.y));
  if (app->context.default_window_icon) {
    widget->setWindowIcon(to_qicon(*app->context.default_window_icon));
  }
  Qt::WindowFlags flags = widget->windowFlags();
  if (!entry.decorations) flags |= Qt::FramelessWindowHint;
  if (entry.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  widget->setWindowFlags(flags);
  if (!entry.resizable) widget->setFixedSize(widget->size());

  auto webview = std::make_shared<detail::WebviewState>();
  webview->label = entry.label;
  webview->window = state;
  auto* view = new QWebEngineView(widget);
  auto* page = new ShellPage(app->profile, view);
  view->setPage(page);
  // Without it the window and the page show white until the page's first paint.
  if (entry.background_color) {
    const QColor colour(QString::fromStdString(*entry.background_color));
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    view->setPalette(palette);
    view->setAutoFillBackground(true);
    page->setBackgroundColor(colour);
  }
  webview->view = view;
  state->webviews.push_back(webview);

  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("bridge"), new BridgeObject(app, webview, page));
  channel->registerObject(QStringLiteral("storage"), new StorageObject(app, page));
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("tarvel-bridge"));
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  bridge.setSourceCode(script);
  page->scripts().insert(bridge);

  // A new window is never made: an address the user asked for goes to the system's browser.
  QObject::connect(page, &QWebEnginePage::newWindowRequested,
                   [widget](QWebEngineNewWindowRequest& request) {
                     const QUrl url = request.requestedUrl();
                     const bool web = url.scheme() == QStringLiteral("http") ||
                                      url.scheme() == QStringLiteral("https");
                     if (web && request.isUserInitiated() && user_activation::take(widget)) {
                       open_external(url.toString().toStdString());
                     }
                   });

  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  app->windows.push_back(state);

  view->load(page_url(entry.url));
  if (entry.maximized) widget->setWindowState(Qt::WindowMaximized);
  if (entry.fullscreen) widget->setWindowState(Qt::WindowFullScreen);
  if (entry.visible) widget->show();
  if (entry.focus && entry.visible) widget->activateWindow();
  return {};
}

std::filesystem::path to_path(const QString& path) { return path.toStdString(); }

// Renderer names of the OpenGL implementations that rasterise on the processor.
constexpr std::array<std::string_view, 4> kSoftwareRenderers = {"llvmpipe", "softpipe",
                                                                "Software Rasterizer", "SWR"};

// Whether the OpenGL that Qt got draws on the processor: no GPU, or none the driver can use.
bool opengl_is_software() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (shared == nullptr || !shared->isValid()) return false;
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  QOpenGLContext context;
  context.setShareContext(shared);
  context.setFormat(shared->format());
  if (!context.create() || !context.makeCurrent(&surface)) return false;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const std::string_view renderer = name != nullptr ? name : "";
  context.doneCurrent();
  for (std::string_view software : kSoftwareRenderers) {
    if (renderer.find(software) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                        bool is_main_frame) {
  if (url.scheme() == QLatin1String(kScheme) && url.host() == QStringLiteral("localhost")) {
    if (!is_main_frame) return true;
    // This engine hangs a page that reuses the app's cached style sheet on a reload, so every
    // later load of the app starts from an empty cache. Clearing the cache cuts the requests on
    // their way, so the load waits until the clearing is done instead of racing it.
    if (!app_loaded_ || url == resumed_url_) {
      app_loaded_ = true;
      resumed_url_.clear();
      return true;
    }
    profile()->clearHttpCache();
    resumed_url_ = url;
    QTimer::singleShot(kCacheClearDelayMs, this, [this, url] { load(url); });
    return false;
  }
  if (!is_main_frame && url.scheme() == QStringLiteral("about")) return true;
  const bool web = url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https");
  // Only a link the user clicked leaves for the system's browser; a script's own navigation
  // (location.href, a form it submits) goes nowhere.
  const auto* view = qobject_cast<const QWidget*>(parent());
  if (web && is_main_frame && type == NavigationTypeLinkClicked && view != nullptr &&
      user_activation::take(view->window())) {
    open_external(url.toString().toStdString());
  }
  return false;
}

const Plugin* detail::AppState::find_plugin(std::string_view name) const {
  for (const Plugin& plugin : plugins) {
    if (plugin.name == name) return &plugin;
  }
  return nullptr;
}

void detail::AppState::grant_folder(const std::filesystem::path& folder) {
  scope->allow_directory(folder);
  save_granted_folders(data_dir / kGrantsFile, scope->granted());
}

bool App::path_in_scope(std::string_view path) const { return state_->scope && state_->scope->allows(path); }

std::optional<Webview> App::get_webview(std::string_view label) const {
  for (const auto& window : state_->windows) {
    for (const auto& webview : window->webviews) {
      if (webview->label == label) return Webview(webview);
    }
  }
  return std::nullopt;
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  for (const auto& window : state_->windows) out.emplace_back(window);
  return out;
}

std::optional<Icon> App::default_window_icon() const { return state_->context.default_window_icon; }

void App::exit(int code) const { QCoreApplication::exit(code); }

tarvel::Status App::restart() const {
  auto successor = updater::start_successor(QCoreApplication::applicationFilePath().toStdString(),
                                            kHandoverBound);
  if (!successor) return tarvel::make_error(successor.error());
  // Never released: the successor goes on when the kernel closes its socket at this process's
  // very end, after the web profile has been let go.
  new updater::Successor(std::move(successor).value());
  QCoreApplication::exit(0);
  return {};
}

Builder::Builder() = default;

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::on_exit_signal(ExitSignalHandler handler) {
  exit_signal_ = std::move(handler);
  return *this;
}

tarvel::Status Builder::run(AppContext context) {
  // Before anything opens the web profile, which an old version may still hold.
  std::error_code no_path;
  updater::take_over(std::filesystem::read_symlink("/proc/self/exe", no_path), kHandoverBound);

  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Not local: the page reaches files only through the shell's checked services, never by a
  // file address.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  // The program takes no arguments: Qt and the web engine see none of the command line.
  static int argc = 1;
  static char name[] = "tarvel";
  static char* argv[] = {name, nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString::fromStdString(context.config.identifier));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context.config.version));
  auto* qt_app = new QApplication(argc, argv);
  qt_app->setQuitOnLastWindowClosed(true);
  user_activation::watch(qt_app);
  // The web view's frames pass through the scene graph on the main thread, which also carries
  // every bridge call. On an OpenGL that rasterises on the processor, that pass uploads the whole
  // frame and composites the window through the emulated GL, tens of milliseconds a frame that
  // hold the calls up while anything animates; the scene graph's own software renderer draws the
  // same pixels for a fraction of it. The web engine then composites in software, which was no
  // slower there than its GL road. With a GPU both keep the GPU.
  if (QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL && opengl_is_software()) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }

  auto app = std::make_shared<detail::AppState>();
  app->context = std::move(context);
  app->invoke_handler = std::move(invoke_handler_);
  app->window_event_handlers = std::move(window_event_handlers_);
  app->data_dir = to_path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  app->cache_dir = to_path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
  app->scope = std::make_unique<FsScope>(
      app->context.capabilities.fs_scope,
      std::map<std::string, std::filesystem::path, std::less<>>{
          {"DOWNLOAD",
           to_path(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))},
          {"TEMP", to_path(QDir::tempPath())},
          {"HOME", to_path(QDir::homePath())},
          {"APPDATA", app->data_dir},
          {"APPCACHE", app->cache_dir},
      });
  for (const auto& folder : load_granted_folders(app->data_dir / kGrantsFile)) {
    app->scope->allow_directory(folder);
  }
  app->storage_mirror = std::make_unique<StorageMirror>(app->data_dir / kStorageFile);

  app->plugins.push_back(plugins::path());
  for (Plugin& plugin : plugins_) app->plugins.push_back(std::move(plugin));
  for (const Plugin& plugin : app->plugins) {
    if (!plugin.init) continue;
    const Json& settings = app->context.config.plugins.contains(plugin.name)
                               ? app->context.config.plugins.at(plugin.name)
                               : Json::object();
    if (auto status = plugin.init(PluginInit{app->context, settings}); !status) {
      return tarvel::make_error("plugin " + plugin.name + ": " + status.error());
    }
  }

  app->profile = new QWebEngineProfile(QStringLiteral("tarvel"), qt_app);
  app->profile->setPersistentStoragePath(
      QString::fromStdString((app->data_dir / "webview").string()));
  app->profile->setCachePath(QString::fromStdString((app->cache_dir / "webview").string()));
  app->profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  app->profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  app->profile->installUrlSchemeHandler(kScheme,
                                        new AssetSchemeHandler(app->context.assets, app->profile));

  const QString script = bridge_script(app->storage_mirror->snapshot_json());
  if (script.isEmpty()) return tarvel::make_error("the web channel client is missing");

  // The system's request to end takes the road the program gives it, like a quit of its own.
  auto on_exit_signal = [app, handler = std::move(exit_signal_)] {
    if (handler) handler(App(app)); else QCoreApplication::exit(0);
  };
  watch_exit_signals(qt_app, on_exit_signal);

  SetupHook setup = std::move(setup_);
  QTimer::singleShot(0, qt_app, [app, setup = std::move(setup), script, on_exit_signal]() mutable {
    for (const WindowEntry& entry : app->context.config.windows) {
      if (!entry.create) continue;
      if (auto status = create_window(app, entry, script); !status) fail_setup(status.error());
    }
    // The web engine has reset the signals by now.
    watch_exit_signals(qApp, on_exit_signal);
    if (setup) {
      App handle(app);
      // The hook runs once: it is moved out before the call.
      SetupHook hook = std::move(setup);
      if (auto status = hook(handle); !status) fail_setup(status.error());
    }
  });

  const int code = qt_app->exec();
  // Pages before their profile, the profile before the application, and the application
  // before the process ends: the web engine shuts its own threads down with the application,
  // not in the process's exit handlers, where it could touch what is already gone.
  for (const auto& window : std::vector(app->windows)) delete window->widget.data();
  app->trays.clear();
  delete app->profile;
  app->profile = nullptr;
  delete qt_app;
  std::exit(code);
}

}  // namespace shell
