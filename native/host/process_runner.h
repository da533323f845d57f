// Starting a program without a shell (POSIX), for platforms to implement
// Platform::run_program with.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "native/host/status.h"

namespace wendrix::host {

// Starts `argv[0]`, searched in PATH, with the arguments `argv` and the
// process's environment, and returns at once. Each argument reaches the
// program as one argument, whatever it contains: no shell, no word splitting,
// no globbing. Answers the child's process id, or the operating system's text
// when it could not be started ("No such file or directory"). The caller
// reaps the child (waitpid, or a main loop's child watch).
// REQUIRES: !argv.empty().
Result<pid_t> start_program(const std::vector<std::string>& argv);

// The exit status a wait status stands for: the program's own, or 128 + the
// signal number when a signal ended it.
int exit_status_of(int wait_status);

// start_program, then waits for the program to end and answers its
// exit_status_of. Blocks the calling thread while it runs.
Result<int> run_program_and_wait(const std::vector<std::string>& argv);

}  // namespace wendrix::host
