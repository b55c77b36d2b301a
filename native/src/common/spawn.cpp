/*
 * Turns an argument list into a posix_spawnp call and can reap the child in the background.
 */
#include "common/spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace tarvel::spawn {

int start(const std::vector<std::string>& argv, pid_t* pid) {
  std::vector<char*> args;
  // These pointers borrow the strings of argv, which outlive the call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int rc = ::posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

int start_detached(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  const int rc = start(argv, &pid);
  // Until waited for, an exited child stays a zombie; a failed start leaves none.
  if (rc == 0) std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return rc;
}

}  // namespace tarvel::spawn
