#include "shell/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

namespace shell::runtime {
namespace {

// Threads taking tasks in arrival order. A task that finds every thread busy gets a new one (up
// to a limit), so a task that waits long, such as a stalled download, never holds up another.
// The pools live until the process ends; their threads are detached so that an exit never waits
// for a running download.
class Pool {
 public:
  Pool(unsigned threads, unsigned limit) : limit_(limit) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < threads; ++i) start();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (tasks_.size() > idle_ && threads_ < limit_) start();
    }
    ready_.notify_one();
  }

 private:
  // Called with the mutex held.
  void start() {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }

  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        --idle_;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // A task that throws loses its own answer, never the process or this thread.
      try {
        task();
      } catch (const std::exception& error) {
        tarvel::log::error(std::string("[shell] a task failed: ") + error.what());
      } catch (...) {
        tarvel::log::error("[shell] a task failed");
      }
    }
  }

  const unsigned limit_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// Far above what the page's calls need at once, and a bound on a flood of them.
constexpr unsigned kMaxThreads = 256;

Pool& workers() {
  static Pool* pool = new Pool(std::max(2u, std::thread::hardware_concurrency()), kMaxThreads);
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool(16, kMaxThreads);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().post(std::move(task)); }

void post_blocking(std::function<void()> task) { blocking().post(std::move(task)); }

}  // namespace shell::runtime
