// `wendrix serve`: the workspace on 127.0.0.1 for an ordinary browser.
//
// The store lives on a loop thread of its own; HTTP handler threads post each
// call to that loop and wait for its answer, so the store stays single-
// threaded. Every request passes the request guard first.
//
//   GET  /api/state        the store's state as JSON
//   POST /api/call/OP      one store operation with a JSON object of arguments:
//                          {"result": …}, or 400 {"error": "…"} when it fails
#pragma once

#include <optional>
#include <string>

namespace wendrix {

struct ServeOptions {
  int port = 0;  // 0 picks a free port
  std::optional<std::string> data_dir;
};

// Runs until SIGINT or SIGTERM; returns the process exit status. Prints the
// address to open (with this run's token) on standard output.
int run_serve(const ServeOptions& options);

}  // namespace wendrix
