/*
 * Keeps one process-wide sink behind a mutex and hands lines to it.
 */
#include "common/log.h"

#include <memory>
#include <mutex>

namespace tarvel::log {
namespace {
std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void write(Level level, std::string_view line) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  // Runs unlocked on its own reference, so a sink may log or be replaced meanwhile.
  if (sink) (*sink)(level, line);
}

}  // namespace tarvel::log
