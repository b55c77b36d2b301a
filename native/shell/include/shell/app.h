// The application handle, the command bridge's call and the application builder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "shell/context.h"
#include "shell/menu.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/window.h"

namespace shell {

namespace detail {
struct AppState;
struct ResponderState;
}  // namespace detail

// The running application: a shared reference, used on the main thread.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  // The web view with that label, if one exists.
  std::optional<Webview> get_webview(std::string_view label) const;
  // Every open window.
  std::vector<Window> windows() const;
  // The default window icon from the application context.
  std::optional<Icon> default_window_icon() const;
  // True when the file-system scope allows `path` (granted folders included); any thread.
  bool path_in_scope(std::string_view path) const;
  // Ends the event loop; the process then exits with `code`. Returns to the caller first.
  void exit(int code) const;
  // Starts the program anew and, once the new process has said it runs, ends this one. When the
  // new process does not start, this one goes on and the error names the cause.
  tarvel::Status restart() const;

  const std::shared_ptr<detail::AppState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::AppState> state_;
};

// Answers one bridge call exactly once, from any thread; later answers are ignored.
class Responder {
 public:
  // `deliver` receives whether the call succeeded and the JSON text of the result or of the
  // error string; the bridge's own forwards it to the page through the main thread.
  using Deliver = std::function<void(bool ok, std::string json)>;
  explicit Responder(Deliver deliver);

  void resolve(Json value) const;
  void reject(std::string message) const;

 private:
  std::shared_ptr<detail::ResponderState> state_;
};

// A call's arguments: one JSON value, or raw bytes.
using InvokeBody = std::variant<Json, std::vector<uint8_t>>;

// Who made a call; the application's own commands do not use it.
struct InvokeAccess {
  std::string window_label;
  std::string webview_label;
  std::string origin;
};

// One call from a page that no plugin takes.
struct Invoke {
  std::string command;
  InvokeBody body;
  Responder responder;
  InvokeAccess access;
};

// The application's command handler: answers true when it took the call over; the shell rejects
// calls it does not take with "Command <name> not found".
using InvokeHandler = std::function<bool(Invoke)>;

// Where a plugin operation runs.
enum class RunOn { Main, Worker, Blocking };

// What a plugin operation receives.
struct PluginCall {
  App app;
  const Json& args;
  const InvokeAccess& access;
};

struct PluginOperation {
  RunOn run_on = RunOn::Worker;
  std::function<tarvel::Result<Json>(const PluginCall&)> run;
};

// Runs `op`; whatever it throws becomes an error answer naming `command`, so that no call can
// end the process.
tarvel::Result<Json> run_operation(const PluginOperation& op, const PluginCall& call,
                                   std::string_view command);

// What a plugin's initialisation receives: its settings from the configuration.
struct PluginInit {
  const AppContext& context;
  const Json& settings;
};

// One shell service: its namespace, its operations ("plugin:<name>|<operation>") and its
// initialisation, run while the application is built.
struct Plugin {
  std::string name;
  std::map<std::string, PluginOperation, std::less<>> operations;
  std::function<tarvel::Status(const PluginInit&)> init;
};

using SetupHook = std::function<tarvel::Status(App&)>;

// What the program does when the system asks it to end (SIGTERM, SIGINT, SIGHUP); called on the
// main thread, in the event loop.
using ExitSignalHandler = std::function<void(const App&)>;

class Builder {
 public:
  Builder();

  // The routine run once on the main thread after the configured windows exist.
  Builder& setup(SetupHook hook);
  // Adds a plugin; plugins are initialised in the order they were added.
  Builder& plugin(Plugin plugin);
  // The handler of every call that no plugin takes.
  Builder& invoke_handler(InvokeHandler handler);
  // Appends a handler called for every event of every window.
  Builder& on_window_event(WindowEventHandler handler);
  // The handler of the system's requests to end; without one the event loop ends with 0.
  Builder& on_exit_signal(ExitSignalHandler handler);

  // Builds the application from the context and runs the event loop on the calling thread, which
  // must be the process's main thread. Answers only when building fails; otherwise the process
  // ends with the loop's exit code (0 when the last window has closed). A failed window creation
  // or setup hook ends the process with 101 after a report on standard error.
  tarvel::Status run(AppContext context);

 private:
  SetupHook setup_;
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_handler_;
  std::vector<WindowEventHandler> window_event_handlers_;
  ExitSignalHandler exit_signal_;
};

}  // namespace shell
