// Start-up: the shell's builder with the setup hook, the nine plugins, the command handler and
// the window-event handler; the application context made on a thread of its own; the event loop.
#pragma once

#include <functional>

#include "shell/app.h"
#include "shell/context.h"

namespace tarvel::app {

// The builder with every registration of the program, in order.
shell::Builder make_builder();

using ContextBuilder = std::function<shell::AppContext(shell::EmbeddedAssets)>;

// Runs `build` once on a new thread with an 8 MiB stack and answers its context. A thread that
// cannot start, or a `build` that ends abnormally, ends the process with 101 after a line on
// standard error.
shell::AppContext build_context_on_thread(shell::EmbeddedAssets assets, const ContextBuilder& build);

// Builds the application from `builder` and the context and runs it; never returns. A failed
// build ends the process with 101.
[[noreturn]] void run_app_with(shell::Builder builder, shell::EmbeddedAssets assets,
                               const ContextBuilder& build);

// The program's run function: run_app_with the program's builder and its generated context.
[[noreturn]] void run_app();

// The process's main routine.
int entry_main();

}  // namespace tarvel::app
