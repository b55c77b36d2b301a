// The shell's task runtime: a worker pool for commands and a separate pool for blocking file
// work, both living for the whole process.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace shell::runtime {

// Runs `task` on a worker thread; nothing waits for it.
void spawn(std::function<void()> task);

// Queues `task` on the blocking pool.
void post_blocking(std::function<void()> task);

// Runs `fn` on the blocking pool and answers its result as a future. A task that throws makes
// the future rethrow when it is read.
template <class F>
auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = job->get_future();
  post_blocking([job] { (*job)(); });
  return future;
}

}  // namespace shell::runtime
