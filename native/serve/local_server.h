// `wendrix serve`: the workspace on loopback for an ordinary browser.
//
// The store runs in the store runtime (native/pages/store_runtime.h); HTTP
// handler threads hand it each call and wait for its answer. Every request
// passes the request guard first.
//
//   GET  /api/state        the store's state as JSON (lists, selections,
//                          `session` without token or key, `syncState`,
//                          `initialized`)
//   GET  /api/events       Server-Sent Events. Every connection first gets one
//                          "snapshot" event (the state as /api/state, but for
//                          `notes`, so the page can show its shell sooner),
//                          then "change" events, the first one `notes` whole,
//                          each one of
//                            {"member": M, "value": V}    M replaced whole
//                            {"member": L, "item": I, "index": N}
//                                                         list L: the item with
//                                                         I's id removed, then I
//                                                         inserted at N
//                          A reconnecting page starts again from a snapshot.
//                          With ?page=ID (a page's own random id) the stream
//                          counts for the sync tick (page_visibility.h).
//   POST /api/visibility   {"page": ID, "visible": bool}: the page is shown or
//                          hidden; the 20 s sync tick runs only while a page
//                          with an open stream is shown -> {"result": null}
//   POST /api/call/OP      one store operation with a JSON object of arguments:
//                          {"result": …}, or 400 {"error": "…"} when it fails
//                          or is refused. Operations that wait run to the end
//                          before the answer: bootstrap,
//                          finishInitializationWithError, syncNow, logout,
//                          requestCode {email} -> {"debug_code"?},
//                          login {email, code} (checks the code, then signs in)
//   GET  /api/settings     the interface settings: {"wendrix.locale": "ru", …}
//   POST /api/settings     {"key": "wendrix.…", "value": "text"} -> {"result": null}
//   GET  anything else     the embedded user interface
#pragma once

#include <optional>
#include <string>

namespace wendrix {

struct ServeOptions {
  int port = 0;  // 0 picks a free port
  std::optional<std::string> data_dir;
};

// Runs until SIGINT or SIGTERM; returns the process exit status. Prints the
// address to open (a loopback address of this run's own, loopback_address.h,
// with this run's token) on standard output.
int run_serve(const ServeOptions& options);

}  // namespace wendrix
