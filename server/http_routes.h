// The HTTP face of the server: the route table, token checks, and the rule that every
// error is answered as JSON {"detail": "<text>"} with its status.
//
//   POST /api/auth/request-code/   {email}          no token
//   POST /api/auth/verify-code/    {email, code}    no token
//   GET  /api/auth/me/                              token
//   POST /api/auth/logout/                          token: ends this session, {ok: true}
//   POST /api/auth/logout-all/                      token: ends every session of the account
//   POST /api/sync/                {records}        token
//   GET  /api/sync/[?since=CURSOR][&limit=N]        token
//   *    /api/google/…, POST /api/translate/        token, then 501 (not offered yet)
// Unknown paths answer 404, known paths with another method 405, bodies over the limit 413.
#pragma once

#include <cstddef>

namespace httplib {
class Server;
}

namespace wendrix::server {

class AuthService;
class SyncService;

constexpr std::size_t kDefaultMaxBodyBytes = 64 * 1024 * 1024;

// Registers every route and the error handlers on `http`. The services must outlive it.
void install_routes(httplib::Server& http, AuthService& auth, SyncService& sync, std::size_t max_body_bytes);

}  // namespace wendrix::server
