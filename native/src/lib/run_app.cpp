/*
 * Builds the application context on a thread of its own, hands it to the shell's event loop and
 * ends the process when either step fails. The caller's thread waits for that thread, so the two
 * share one job record on the caller's stack without a lock. Control runs from entry_main through
 * run_app to run_app_with, and none of the three returns.
 */
#include "lib/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "lib/window_events.h"
#include "shell/plugins.h"

namespace tarvel::app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  std::exit(101);
}

struct ContextJob {
  shell::EmbeddedAssets assets;
  const ContextBuilder* build;
  std::optional<shell::AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Linux limits a thread name to 15 characters and its terminator; this one has 11.
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->context = (*job->build)(job->assets);
  } catch (...) {
    // An exception leaving a thread's start routine would end the process by std::terminate, so a
    // failure is passed on as an empty context.
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

shell::Builder make_builder() {
  shell::Builder builder;
  builder.setup(setup_app)
      .plugin(shell::plugins::fs())
      .plugin(shell::plugins::dialog())
      .plugin(shell::plugins::shell_open())
      .plugin(shell::plugins::os())
      .plugin(shell::plugins::http())
      .plugin(shell::plugins::updater())
      .plugin(shell::plugins::process())
      .plugin(shell::plugins::drag())
      .plugin(shell::plugins::clipboard())
      .invoke_handler(dispatch_command)
      .on_window_event(handle_window_event)
      .on_exit_signal(handle_exit_signal);
  return builder;
}

shell::AppContext build_context_on_thread(shell::EmbeddedAssets assets,
                                          const ContextBuilder& build) {
  ContextJob job{assets, &build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // pthread calls answer their error code instead of setting errno, so rc carries the first
  // failure to strerror.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + "\n");
  }
  // The job and `build` are borrowed by pointer; the context may be read only after this join.
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during its creation\n");
  return std::move(*job.context);
}

void run_app_with(shell::Builder builder, shell::EmbeddedAssets assets,
                  const ContextBuilder& build) {
  shell::AppContext context = build_context_on_thread(assets, build);
  const Status status = builder.run(std::move(context));
  // Any return from run ends here, which keeps the [[noreturn]] promise.
  fatal("error while running the application: " + status.error() + "\n");
}

void run_app() { run_app_with(make_builder(), embedded_assets(), build_app_context); }

int entry_main() { run_app(); }

}  // namespace tarvel::app
