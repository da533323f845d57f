#include "native/serve/local_server.h"

#include <httplib.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <csignal>
#include <future>
#include <iostream>
#include <thread>

#include "core/operation_table.h"
#include "core/state_json.h"
#include "core/workspace_files.h"
#include "native/serve/request_guard.h"

namespace wendrix {
namespace {

httplib::Server* running_server = nullptr;

void stop_on_signal(int) {
  if (running_server) running_server->stop();
}

// Runs `fn` on the store's loop and waits for its result.
template <class F>
auto on_loop(asio::io_context& loop, F fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  asio::post(loop, [&task] { task(); });
  return result.get();
}

void reply_json(httplib::Response& res, const nlohmann::ordered_json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

std::optional<std::string> header_or_none(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

}  // namespace

int run_serve(const ServeOptions& options) {
  OpenWorkspace workspace;
  try {
    workspace = open_workspace(resolve_data_dir(options.data_dir));
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  asio::io_context& loop = *workspace.loop;
  auto guard = asio::make_work_guard(loop);
  std::thread store_thread([&loop] { loop.run(); });
  asio::post(loop, [&workspace] { workspace.store->start_sync_timer(); });

  httplib::Server server;
  ServeIdentity self;
  self.token = new_serve_token();

  server.set_pre_routing_handler([&self](const httplib::Request& req, httplib::Response& res) {
    RequestFacts facts{req.get_header_value("Host"), header_or_none(req, "Origin"),
                       req.has_param("token") ? std::optional<std::string>(req.get_param_value("token")) : std::nullopt,
                       header_or_none(req, "Cookie"), header_or_none(req, "X-Wendrix-Token")};
    if (const auto reason = refusal(self, facts)) {
      reply_json(res, {{"error", *reason}}, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The page keeps access through a cookie that other sites cannot send.
    res.set_header("Set-Cookie", "wendrix_token=" + self.token + "; Path=/; HttpOnly; SameSite=Strict");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, on_loop(loop, [&] { return state_to_json(*workspace.store); }));
  });

  server.Post(R"(/api/call/([A-Za-z]+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string op = req.matches[1];
    const auto args = nlohmann::ordered_json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (args.is_discarded()) return reply_json(res, {{"error", "The arguments are not valid JSON"}}, 400);
    auto outcome = on_loop(loop, [&]() -> std::pair<bool, nlohmann::ordered_json> {
      try {
        return {true, run_operation(*workspace.store, op, args)};
      } catch (const std::exception& e) {
        return {false, e.what()};
      }
    });
    if (outcome.first) {
      reply_json(res, {{"result", outcome.second}});
    } else {
      reply_json(res, {{"error", outcome.second}}, 400);
    }
  });

  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Wendrix</title><p>Wendrix is running.</p>", "text/html; charset=utf-8");
  });

  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1") : options.port;
  if (port < 0 || (options.port != 0 && !server.bind_to_port("127.0.0.1", port))) {
    std::cerr << "Cannot listen on 127.0.0.1:" << options.port << std::endl;
    guard.reset();
    loop.stop();
    store_thread.join();
    return 1;
  }
  self.port = port;
  std::cout << "Open http://127.0.0.1:" << port << "/?token=" << self.token << std::endl;

  running_server = &server;
  std::signal(SIGINT, stop_on_signal);
  std::signal(SIGTERM, stop_on_signal);
  server.listen_after_bind();
  running_server = nullptr;

  asio::post(loop, [&workspace] { workspace.store->stop_sync_timer(); });
  guard.reset();
  loop.stop();
  store_thread.join();
  return 0;
}

}  // namespace wendrix
