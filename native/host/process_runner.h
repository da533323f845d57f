// Starting a program without a shell and waiting for it (POSIX), for
// platforms to implement Platform::run_program with.
#pragma once

#include <string>
#include <vector>

#include "native/host/status.h"

namespace wendrix::host {

// Runs `argv[0]`, searched in PATH, with the arguments `argv` and the
// process's environment, and waits for it to end. Each argument reaches the
// program as one argument, whatever it contains: no shell, no word splitting,
// no globbing. Answers the exit status, 128 + the signal number when a signal
// ended it, or the operating system's text when it could not be started
// ("No such file or directory"). Blocks the calling thread while it runs.
// REQUIRES: !argv.empty().
Result<int> run_program_and_wait(const std::vector<std::string>& argv);

}  // namespace wendrix::host
