// Start-up, the account session and sync: their operations and state members.
#include "core/domain_kit.h"

namespace wendrix {
namespace {

using Args = OperationArgs;
using Result = OperationResult;

asio::awaitable<Result> sync_now(WorkspaceStore& store, ApiClient&, nlohmann::ordered_json) {
  co_await store.sync_now();
  co_return Result(nullptr);
}

// -> {"debug_code"?}: only the development code of the server's answer.
asio::awaitable<Result> request_code(WorkspaceStore&, ApiClient& api, nlohmann::ordered_json args) {
  const nlohmann::json answer = co_await api.request_code(args.at("email").get<std::string>());
  // The page needs only the development code; nothing else of the answer leaves.
  Result out = Result::object();
  if (answer.contains("debug_code") && answer["debug_code"].is_string()) out["debug_code"] = answer["debug_code"];
  co_return out;
}

asio::awaitable<Result> logout(WorkspaceStore& store, ApiClient&, nlohmann::ordered_json) {
  co_await store.logout();
  co_return Result(nullptr);
}

// The code is checked here, so the session (token, vault key) never reaches a page.
asio::awaitable<Result> login(WorkspaceStore& store, ApiClient& api, nlohmann::ordered_json args) {
  nlohmann::json session =
      co_await api.verify_code(args.at("email").get<std::string>(), args.at("code").get<std::string>());
  co_await store.login(std::move(session));
  co_return Result(nullptr);
}

}  // namespace

void StoreDomains::account(StoreRegistry& r) {
  const auto write = OperationKind::kWrite;
  const auto waiting = OperationKind::kWaiting;
  // Start-up runs when the workspace is opened; a page asking again waits for nothing.
  r.add({"bootstrap", {}, write, [](WorkspaceStore& s, const Args&) {
           if (!s.initialized()) s.bootstrap();
           return Result(nullptr);
         }});
  r.add({"finishInitializationWithError", {}, write, [](WorkspaceStore& s, const Args&) {
           s.finish_initialization_with_error();
           return Result(nullptr);
         }});
  r.add({"syncNow", {}, waiting, nullptr, sync_now});
  r.add({"requestCode", {{"email", ParamType::kText, true}}, waiting, nullptr, request_code});
  r.add({"logout", {}, waiting, nullptr, logout});
  r.add({"login", {{"email", ParamType::kText, true}, {"code", ParamType::kText, true}}, waiting, nullptr, login});

  r.add({"session", 110,
         [](const WorkspaceStore& s, std::string& out) { append_json(out, public_session(s.session())); }});
  r.add({"syncState", 120, [](const WorkspaceStore& s, std::string& out) { append_json(out, s.sync_state()); }});
  r.add({"syncError", 130,
         [](const WorkspaceStore& s, std::string& out) { append_json(out, optional_text(s.sync_error())); }});
  r.add({"syncRefused", 140, [](const WorkspaceStore& s, std::string& out) {
           auto list = nlohmann::ordered_json::array();
           for (const auto& x : s.sync_refused()) list.push_back({{"kind", x.kind}, {"id", x.id}, {"reason", x.reason}});
           append_json(out, list);
         }});
  r.add({"initialized", 150, [](const WorkspaceStore& s, std::string& out) { append_json(out, s.initialized()); }});
}

}  // namespace wendrix
