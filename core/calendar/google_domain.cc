// Google calendars: the server's calls, the load procedures and their state
// members, as store operations. Every operation waits for the network; with
// nobody signed in the calls fail with "Sign in to Wendrix first" and the
// loads empty what they show.
#include "core/domain_kit.h"

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;
using Result = OperationResult;

GoogleCaller signed_in(WorkspaceStore& store) {
  auto caller = store.google_caller();
  if (!caller) throw std::runtime_error("Sign in to Wendrix first");
  return *caller;
}

std::int64_t id_arg(const Json& args) {
  const auto& v = args.at("id");
  if (!v.is_number_integer()) throw OperationError("Invalid argument 'id': expected a whole number");
  return v.get<std::int64_t>();
}

Result ordered(const nlohmann::json& value) { return Result::parse(value.dump()); }

asio::awaitable<Result> fetch_status(WorkspaceStore& s, ApiClient& api, Json) {
  co_return ordered(co_await GoogleCalendar::fetch_status(api, signed_in(s)));
}

// -> {"authorization_url"}: the page to open in the browser.
asio::awaitable<Result> start_connect(WorkspaceStore& s, ApiClient& api, Json) {
  const nlohmann::json answer = co_await GoogleCalendar::start_connect(api, signed_in(s));
  if (!answer.contains("authorization_url") || !answer["authorization_url"].is_string()) {
    throw std::runtime_error("The server did not give an authorization address");
  }
  Result out = Result::object();
  out["authorization_url"] = answer["authorization_url"];
  co_return out;
}

asio::awaitable<Result> refresh(WorkspaceStore& s, ApiClient& api, Json) {
  co_return ordered(co_await GoogleCalendar::refresh(api, signed_in(s)));
}

asio::awaitable<Result> set_selected(WorkspaceStore& s, ApiClient& api, Json args) {
  co_return ordered(co_await GoogleCalendar::set_calendar_selected(api, signed_in(s), id_arg(args),
                                                                   args.at("selected").get<bool>()));
}

asio::awaitable<Result> set_calendar_color(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await GoogleCalendar::set_calendar_color(api, signed_in(s), id_arg(args), args.at("color").get<std::string>());
  co_return Result(nullptr);
}

asio::awaitable<Result> set_event_color(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await GoogleCalendar::set_event_color(api, signed_in(s), id_arg(args), args.at("color").get<std::string>());
  co_return Result(nullptr);
}

asio::awaitable<Result> disconnect_account(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await GoogleCalendar::disconnect_account(api, signed_in(s), id_arg(args));
  co_return Result(nullptr);
}

asio::awaitable<Result> fetch_events(WorkspaceStore& s, ApiClient& api, Json args) {
  co_return ordered(co_await GoogleCalendar::fetch_events(api, signed_in(s), args.at("timeMin").get<std::string>(),
                                                          args.at("timeMax").get<std::string>()));
}

asio::awaitable<Result> update_event(WorkspaceStore& s, ApiClient& api, Json args) {
  const std::int64_t id = id_arg(args);
  nlohmann::json changes = nlohmann::json::object();
  for (const char* name : {"title", "description", "location", "start", "end"}) {
    if (args.contains(name)) changes[name] = args[name].get<std::string>();
  }
  co_return ordered(co_await s.google().update_event(api, signed_in(s), id, std::move(changes)));
}

asio::awaitable<Result> delete_event(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await s.google().delete_event(api, signed_in(s), id_arg(args));
  co_return Result(nullptr);
}

asio::awaitable<Result> load(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await s.google().load(api, s.google_caller(), args.at("timeMin").get<std::string>(),
                           args.at("timeMax").get<std::string>());
  co_return Result(nullptr);
}

asio::awaitable<Result> load_events(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await s.google().load_events(api, s.google_caller(), args.at("timeMin").get<std::string>(),
                                  args.at("timeMax").get<std::string>());
  co_return Result(nullptr);
}

asio::awaitable<Result> load_card(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await s.google().load_card(api, s.google_caller(), args.value("forced", false), args.value("quiet", false));
  co_return Result(nullptr);
}

asio::awaitable<Result> select_calendar(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await s.google().select_calendar(api, s.google_caller(), id_arg(args), args.at("selected").get<bool>());
  co_return Result(nullptr);
}

asio::awaitable<Result> disconnect(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await s.google().disconnect(api, s.google_caller(), id_arg(args));
  co_return Result(nullptr);
}

}  // namespace

void StoreDomains::google(StoreRegistry& r) {
  const auto waiting = OperationKind::kWaiting;
  const Param id{"id", ParamType::kNumber, true};
  const Param time_min{"timeMin", ParamType::kText, true};
  const Param time_max{"timeMax", ParamType::kText, true};
  const Param color{"color", ParamType::kText, true};
  // The server's calls, one each.
  r.add({"fetchGoogleStatus", {}, waiting, nullptr, fetch_status});
  r.add({"startGoogleConnect", {}, waiting, nullptr, start_connect});
  r.add({"refreshGoogle", {}, waiting, nullptr, refresh});
  r.add({"setGoogleCalendarSelected", {id, {"selected", ParamType::kBoolean, true}}, waiting, nullptr, set_selected});
  r.add({"setGoogleCalendarColor", {id, color}, waiting, nullptr, set_calendar_color});
  r.add({"setGoogleEventColor", {id, color}, waiting, nullptr, set_event_color});
  r.add({"disconnectGoogleAccount", {id}, waiting, nullptr, disconnect_account});
  r.add({"fetchGoogleEvents", {time_min, time_max}, waiting, nullptr, fetch_events});
  r.add({"updateGoogleEvent",
         {id,
          {"title", ParamType::kText, false},
          {"description", ParamType::kText, false},
          {"location", ParamType::kText, false},
          {"start", ParamType::kText, false},
          {"end", ParamType::kText, false}},
         waiting,
         nullptr,
         update_event});
  r.add({"deleteGoogleEvent", {id}, waiting, nullptr, delete_event});
  // The load procedures: they report through googleStatus, googleEvents, googleError, googleCard.
  r.add({"loadGoogle", {time_min, time_max}, waiting, nullptr, load});
  r.add({"loadGoogleEvents", {time_min, time_max}, waiting, nullptr, load_events});
  r.add({"loadGoogleSettings",
         {{"forced", ParamType::kBoolean, false}, {"quiet", ParamType::kBoolean, false}},
         waiting,
         nullptr,
         load_card});
  r.add({"selectGoogleCalendar", {id, {"selected", ParamType::kBoolean, true}}, waiting, nullptr, select_calendar});
  r.add({"disconnectGoogle", {id}, waiting, nullptr, disconnect});

  r.add({"googleStatus", 200, [](const WorkspaceStore& s, std::string& out) {
           const auto& status = s.google().status();
           out += status ? status->dump() : "null";
         }});
  r.add({"googleEvents", 210, [](const WorkspaceStore& s, std::string& out) { out += s.google().events().dump(); }});
  r.add({"googleError", 220, [](const WorkspaceStore& s, std::string& out) {
           append_json(out, optional_text(s.google().error()));
         }});
  r.add({"googleCard", 230, [](const WorkspaceStore& s, std::string& out) { out += s.google().card().dump(); }});
}

}  // namespace wendrix
