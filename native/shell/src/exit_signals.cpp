#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include "internal.h"

namespace shell {
namespace {

// The write end of the pipe that carries a signal into the event loop.
int g_signal_pipe = -1;

// Only what is safe in a signal handler: one write, errno kept.
extern "C" void note_exit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

void watch_exit_signals(QObject* owner, std::function<void()> on_signal) {
  if (g_signal_pipe < 0) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_signal_pipe = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [read_end = ends[0], on_signal = std::move(on_signal)] {
      std::array<char, 64> bytes{};
      while (::read(read_end, bytes.data(), bytes.size()) > 0) {
      }
      on_signal();
    });
  }
  struct sigaction action {};
  action.sa_handler = note_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace shell
