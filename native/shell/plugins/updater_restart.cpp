// The restart: starting the installed program as this process's successor and its taking over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "updater.h"
#include "updater_steps.h"

// Hands the running program over to a newly installed one. start_successor spawns the program with
// one end of a socket pair and waits for its "ready" line; if that does not come, it puts the kept
// previous program back. The new process calls take_over, which sends that line and then waits for
// the old process to end, seen as end of file on the same socket. Both sides rely on the same
// variable name, descriptor number and ready word.
extern char** environ;

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHandoverVariable = "TARVEL_UPDATE_HANDOVER";
// The first number after the standard streams. The child closes everything from 4 upwards, so this
// is the highest descriptor it inherits.
constexpr int kHandoverFd = 3;
constexpr const char* kReady = "ready";

using steps::reached;
using steps::sync_folder;

}  // namespace

// The source gives up its descriptor, so that only one of the two destructors closes it.
Successor::Successor(Successor&& other) noexcept : pid_(other.pid_), socket_(other.socket_) {
  other.socket_ = -1;
}

Successor::~Successor() {
  if (socket_ >= 0) ::close(socket_);
}

tarvel::Result<Successor> start_successor(const fs::path& program,
                                          std::chrono::milliseconds bound) {
  const fs::path previous = previous_of(program);
  // Read once, before anything is started: a previous program on disk means an installation
  // replaced the file, and so there is something to put back.
  const bool kept = ::access(previous.c_str(), F_OK) == 0;
  // The restart fails; the program this process runs is installed again when it was replaced.
  const auto fail = [&](std::string cause) -> tarvel::Error {
    cause = "restart failed: " + cause;
    if (!kept) return tarvel::make_error(cause);
    // The rename replaces the new program in one step and uses up the kept copy, so the path
    // always names a whole program.
    if (::rename(previous.c_str(), program.c_str()) != 0) {
      return tarvel::make_error(cause + "; putting the previous version back failed: " +
                                std::strerror(errno));
    }
    sync_folder(program);
    return tarvel::make_error(cause + "; the previous version was put back");
  };

  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return fail(std::string("no hand-over socket: ") + std::strerror(errno));
  }
  const int ours = sockets[0];
  int theirs = sockets[1];
  if (theirs == kHandoverFd) {
    // Duplicating a descriptor onto itself would keep its close-on-exec flag.
    theirs = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, kHandoverFd + 1);
    ::close(sockets[1]);
    if (theirs < 0) {
      ::close(ours);
      return fail(std::string("no hand-over socket: ") + std::strerror(errno));
    }
  }
  std::vector<std::string> environment;
  // An inherited hand-over variable is left out, so the child finds exactly one, the entry added
  // below.
  for (char** variable = environ; *variable; ++variable) {
    if (!std::string_view(*variable).starts_with(kHandoverVariable + std::string("="))) {
      environment.emplace_back(*variable);
    }
  }
  environment.push_back(std::string(kHandoverVariable) + "=" + std::to_string(kHandoverFd));
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must not change until the spawn
  // is done.
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, kHandoverFd);
  // Nothing else of this process goes over: the web engine's sockets and files (its debugging
  // port among them) stay this process's and end with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, kHandoverFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A signal mask and ignored signals outlive an exec. The successor therefore starts with nothing
  // blocked and default handling, whatever this process had set.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(theirs);
  // posix_spawn returns its error number instead of setting errno. This process's copy of the
  // child's end is closed by now; were it open, the child's death would never show as end of file.
  if (spawned != 0) {
    ::close(ours);
    return fail(std::string("the new version could not start: ") + std::strerror(spawned));
  }
  reached("successor started");

  // Its "ready", its end (end of file) or the bound, whichever comes first.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A stream socket may deliver the line in pieces, so reading goes on until a newline. The
  // deadline is fixed before the loop, so neither pieces nor interrupted calls extend the wait.
  while (said.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{ours, POLLIN, 0};
    // Once no time is left the result is 0, the same as a poll that timed out, and both lead to
    // the kill below.
    const int polled = left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(ours);
      return fail("the new version did not start within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                  " s");
    }
    char buffer[64];
    const ssize_t n = ::read(ours, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  // The text must match exactly: "ready" cut off before its newline counts as a failure. A child
  // that has already exited keeps its status until waitpid, so the kill does not alter it, and an
  // exit with 1 is reported as "exit code 1".
  if (said != std::string(kReady) + "\n") {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ours);
    std::string how = "it did not say it runs";
    if (WIFEXITED(status)) how = "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) how = std::string("signal ") + ::strsignal(WTERMSIG(status));
    return fail("the new version ended before it started (" + how + ")");
  }
  reached("successor ready");
  // The way back is given up only now that the successor has said it runs.
  if (kept) {
    ::unlink(previous.c_str());
    sync_folder(program);
  }
  // The returned object owns the socket. The successor takes its closing as the end of this
  // process, so the object has to live until then.
  return Successor(pid, ours);
}

void take_over(const fs::path& program, std::chrono::milliseconds bound) {
  const char* handover = std::getenv(kHandoverVariable);
  // Without the variable this is an ordinary start, and only the cleaning up at the end is done.
  if (handover && std::string_view(handover) == std::to_string(kHandoverFd)) {
    ::unsetenv(kHandoverVariable);
    struct stat info {};
    // The variable alone does not prove that descriptor 3 came from a predecessor, so it is used
    // only if it is a socket.
    if (::fstat(kHandoverFd, &info) == 0 && S_ISSOCK(info.st_mode)) {
      const std::string ready = std::string(kReady) + "\n";
      ::send(kHandoverFd, ready.data(), ready.size(), MSG_NOSIGNAL);
      // The old process never writes again: the next thing is its end.
      pollfd waiting{kHandoverFd, POLLIN, 0};
      const auto deadline = std::chrono::steady_clock::now() + bound;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // When the bound runs out the start goes on, even if the old process has not ended.
        if (left.count() <= 0) break;
        const int polled = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[16];
        const ssize_t n = ::read(kHandoverFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
      ::close(kHandoverFd);
    }
  }
  // Comes after the wait, because the old process may still be using the files beside the program
  // until it ends.
  remove_leftovers(program);
}

}  // namespace shell::updater
