#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "shell/runtime.h"

namespace {

using Post = void (*)(std::function<void()>);

class Pools : public testing::TestWithParam<Post> {};

// A task that throws ends neither the process nor its pool: later tasks still run.
TEST_P(Pools, ThrowingTaskLeavesThePoolWorking) {
  const Post post = GetParam();
  for (int i = 0; i < 4; ++i) post([] { throw std::runtime_error("bad input"); });
  post([] { throw 7; });
  std::promise<void> ran;
  post([&ran] { ran.set_value(); });
  ran.get_future().get();
}

// Tasks that wait for good (a stalled transfer) outnumbering the threads do not keep a new task
// from running.
TEST_P(Pools, WaitingTasksDoNotHoldUpANewOne) {
  const Post post = GetParam();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const unsigned waiting = std::max(2u, std::thread::hardware_concurrency()) + 17;
  std::vector<std::future<void>> waiters;
  for (unsigned i = 0; i < waiting; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    waiters.push_back(done->get_future());
    post([released, done] {
      released.wait();
      done->set_value();
    });
  }
  std::promise<void> ran;
  post([&ran] { ran.set_value(); });
  ran.get_future().get();
  release.set_value();
  for (auto& waiter : waiters) waiter.get();
}

INSTANTIATE_TEST_SUITE_P(WorkersAndBlocking, Pools,
                         testing::Values(&shell::runtime::spawn, &shell::runtime::post_blocking));

}  // namespace
