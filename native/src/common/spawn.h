// Starting a child program: it gets the standard input, output and error and no other descriptor
// of this process (the web engine's sockets, the web profile's files), whatever their
// close-on-exec flag says. POSIX only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvel::spawn {

// Starts `argv[0]`, looked up on PATH, with `argv` and this process's environment. Answers 0 and
// the child's id in `pid`, or the error number (ENOENT when no such program is found).
int start(const std::vector<std::string>& argv, pid_t* pid);

// Starts it as start() does and leaves it to run on: a thread of its own reaps it.
int start_detached(const std::vector<std::string>& argv);

}  // namespace tarvel::spawn
