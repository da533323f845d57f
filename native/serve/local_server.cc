#include "native/serve/local_server.h"

#include <glib.h>
#include <httplib.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <iostream>
#include <thread>

#include "core/state_events.h"
#include "core/state_json.h"
#include "core/workspace_files.h"
#include "native/config/asset_table.h"
#include "native/pages/store_calls.h"
#include "native/pages/sync_triggers.h"
#include "native/serve/event_hub.h"
#include "native/serve/loopback_address.h"
#include "native/serve/page_visibility.h"
#include "native/serve/request_guard.h"

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;

// Event streams hold a handler thread each for as long as a page is open.
constexpr std::size_t kHandlerThreads = 32;
// A comment line this often lets a closed page's stream be noticed and ended.
constexpr std::chrono::seconds kKeepAlive{15};

// Runs `fn` on the store's loop and waits for its result.
template <class F>
auto on_loop(asio::io_context& loop, F fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  asio::post(loop, [&task] { task(); });
  return result.get();
}

void reply_json(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, const std::string& message, int status = 400) {
  reply_json(res, {{"error", message}}, status);
}

std::optional<std::string> header_or_none(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// One store operation, run on the loop to its end; this HTTP thread waits.
CallOutcome call_operation(OpenWorkspace& w, const std::string& op, std::string args_json) {
  std::promise<CallOutcome> answer;
  auto result = answer.get_future();
  call_store_operation_text(w, op, std::move(args_json),
                            [&answer](CallOutcome outcome) { answer.set_value(std::move(outcome)); });
  return result.get();
}

// SIGINT and SIGTERM only write a byte to this pipe; one thread waits on it
// and does the shutdown. A handler, not a blocked-signal mask: libraries
// linked into the executable start threads before main, and a mask set here
// would not reach them.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  (void)!write(stop_pipe[1], &byte, 1);
}

void wait_for_stop() {
  char byte = 0;
  while (read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

void request_stop() { on_stop_signal(0); }

// GLib's global main context, iterated on a thread of its own for as long as
// it lives: the network monitor reports there.
class GlibReportThread {
 public:
  GlibReportThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~GlibReportThread() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    // Quit from inside the loop: a quit that came before the loop started
    // running would be forgotten, and the join would wait for ever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, nullptr);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace

int run_serve(const ServeOptions& options) {
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::cerr << "Cannot create a pipe: " << std::strerror(errno) << std::endl;
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  OpenWorkspace workspace;
  try {
    workspace = open_workspace(resolve_data_dir(options.data_dir));
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  asio::io_context& loop = *workspace.loop;
  WorkspaceStore& store = *workspace.store;
  EventHub hub;
  StateEvents state_events(store);
  store.set_change_listener([&](std::string_view member, std::optional<std::string_view> item_id) {
    if (auto event = state_events.on_change(member, item_id)) hub.publish("change", *event);
  });

  start_sync_triggers(workspace);
  auto guard = asio::make_work_guard(loop);
  std::thread store_thread([&loop] { loop.run(); });
  asio::post(loop, [&store] { store.start_change_watch(); });
  GlibReportThread glib_reports;
  // The tick runs only while a page is shown; pages say so (page_visibility.h).
  PageVisibility visibility;
  auto visibility_changed = [&] { asio::post(loop, [&] { store.set_window_visible(visibility.any_shown()); }); };

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
  // An idle keep-alive connection holds its thread until this runs out, and
  // shutdown waits for every thread; on loopback a new connection is cheap.
  server.set_keep_alive_timeout(1);
  ServeIdentity self;
  self.token = new_serve_token();
  self.address = random_loopback_address();
  if (!loopback_address_usable(self.address)) {
    std::cerr << "Wendrix: this system cannot listen on " << self.address
              << "; serving on 127.0.0.1, where every local server also gets the page's access cookie" << std::endl;
    self.address = "127.0.0.1";
  }

  server.set_pre_routing_handler([&self](const httplib::Request& req, httplib::Response& res) {
    RequestFacts facts{req.get_header_value("Host"), header_or_none(req, "Origin"),
                       req.has_param("token") ? std::optional<std::string>(req.get_param_value("token")) : std::nullopt,
                       header_or_none(req, "Cookie"), header_or_none(req, "X-Wendrix-Token")};
    if (const auto reason = refusal(self, facts)) {
      reply_error(res, *reason, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Loopback gains nothing from compression, and the HTTP library's on-the-fly
    // Brotli costs about 200 ms per script and seconds for a large state; without
    // Accept-Encoding it sends bodies as they are. The request object is the
    // library's own mutable one, handed over as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // The page keeps access through a cookie that other sites cannot send.
    res.set_header("Set-Cookie", "wendrix_token=" + self.token + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, on_loop(loop, [&] { return state_to_json(store); }));
  });

  server.Get("/api/events", [&](const httplib::Request& req, httplib::Response& res) {
    // Opened on the loop: no change can fall between the snapshot and the stream.
    auto stream = on_loop(loop, [&] { return hub.open(sse_message("snapshot", state_events.snapshot())); });
    const std::string page = req.get_param_value("page");
    visibility.stream_opened(page, req.get_param_value("visible") == "1");
    visibility_changed();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
          if (auto message = stream->next(kKeepAlive)) return sink.write(message->data(), message->size());
          if (stream->closed()) {
            sink.done();
            return true;
          }
          static constexpr std::string_view kPing = ": keep-alive\n\n";
          return sink.write(kPing.data(), kPing.size());
        },
        [&hub, &visibility, visibility_changed, stream, page](bool) {
          hub.remove(stream);
          visibility.stream_closed(page);
          visibility_changed();
        });
  });

  server.Post("/api/visibility", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("page") || !body["page"].is_string() || !body.contains("visible") ||
        !body["visible"].is_boolean()) {
      return reply_error(res, "Expected {\"page\": text, \"visible\": true or false}");
    }
    visibility.reported(body["page"].get<std::string>(), body["visible"].get<bool>());
    visibility_changed();
    reply_json(res, {{"result", nullptr}});
  });

  server.Post(R"(/api/call/([^/]*))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string op = req.matches[1];
    auto outcome = call_operation(workspace, op, req.body);
    if (outcome.ok) {
      reply_json(res, {{"result", std::move(outcome.value)}});
    } else {
      reply_error(res, outcome.value.get<std::string>());
    }
  });

  server.Get("/api/settings", [&](const httplib::Request&, httplib::Response& res) {
    auto [ok, value] = on_loop(loop, [&]() -> std::pair<bool, Json> {
      try {
        return {true, read_interface_settings(*workspace.settings)};
      } catch (const std::exception& e) {
        return {false, e.what()};
      }
    });
    if (ok) return reply_json(res, value);
    reply_error(res, value.get<std::string>(), 500);
  });

  server.Post("/api/settings", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("key") || !body["key"].is_string() || !body.contains("value") ||
        !body["value"].is_string()) {
      return reply_error(res, "Expected {\"key\": text, \"value\": text}");
    }
    const std::string key = body["key"];
    if (!is_interface_setting_key(key)) return reply_error(res, "Setting keys begin with \"wendrix.\"");
    const std::string value = body["value"];
    const auto failure = on_loop(loop, [&]() -> std::optional<std::string> {
      try {
        write_interface_setting(*workspace.settings, key, value);
        return std::nullopt;
      } catch (const std::exception& e) {
        return e.what();
      }
    });
    if (failure) return reply_error(res, *failure, 500);
    reply_json(res, {{"result", nullptr}});
  });

  // Everything else is the embedded user interface; an unknown path gets the page.
  server.Get(R"(/(?!api/).*)", [](const httplib::Request& req, httplib::Response& res) {
    try {
      auto asset = lookup_asset(req.path);
      if (!asset) return reply_error(res, "Not found", 404);
      res.set_content(std::move(asset->body), asset->content_type);
    } catch (const std::exception& e) {
      reply_error(res, e.what(), 500);
    }
  });

  // Anything else gets a reason too, never an empty page.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) reply_error(res, "Not found", 404);
  });

  const int port = options.port == 0 ? server.bind_to_any_port(self.address) : options.port;
  if (port < 0 || (options.port != 0 && !server.bind_to_port(self.address, port))) {
    std::cerr << "Cannot listen on " << self.address << ":" << options.port << std::endl;
    glib_reports.stop();
    on_loop(loop, [&workspace] { stop_sync_triggers(workspace); });
    guard.reset();
    loop.stop();
    store_thread.join();
    return 1;
  }
  self.port = port;
  std::cout << "Open http://" << self.address << ":" << port << "/?token=" << self.token << std::endl;

  std::atomic<bool> listen_returned{false};
  std::thread signal_thread([&] {
    wait_for_stop();
    hub.close_all();  // wakes the threads that serve event streams
    // httplib forgets a stop that comes before listen has begun: a signal
    // right after the address is printed waits for it to begin.
    while (!server.is_running() && !listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  });
  server.listen_after_bind();
  listen_returned = true;
  if (signal_thread.joinable()) {
    // listen ended on its own (a socket error): wake the signal thread.
    request_stop();
    signal_thread.join();
  }

  hub.close_all();
  glib_reports.stop();
  on_loop(loop, [&workspace, &store] {
    stop_sync_triggers(workspace);
    store.stop_change_watch();
    store.set_change_listener(nullptr);
  });
  guard.reset();
  loop.stop();
  store_thread.join();
  return 0;
}

}  // namespace wendrix
