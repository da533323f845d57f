// Google calendars: the server's calls, the load procedures and their state
// members, as store operations. Every operation waits for the network; with
// nobody signed in the calls fail with "Sign in to Wendrix first" and the
// loads empty what they show.
#include "core/domain_kit.h"

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;
using Result = OperationResult;

// Only the server-call operations use this, so signed out they fail. The load procedures take
// google_caller() as an optional instead and empty their state.
GoogleCaller signed_in(WorkspaceStore& store) {
  auto caller = store.google_caller();
  if (!caller) throw std::runtime_error("Sign in to Wendrix first");
  return *caller;
}

// A missing "id" throws from at(). A value that is not a whole number, such as 3.5 or "3", gets a
// message naming the argument.
std::int64_t id_arg(const Json& args) {
  const auto& v = args.at("id");
  if (!v.is_number_integer()) throw OperationError("Invalid argument 'id': expected a whole number");
  return v.get<std::int64_t>();
}

// Crosses from nlohmann::json, which the GoogleCalendar calls answer with, to the operation's
// Result type by dumping to text and parsing it back.
Result ordered(const nlohmann::json& value) { return Result::parse(value.dump()); }

// The colour maps' upload marks in `meta`: set once per owner and kind
// ("calendars", "events") when the page's colours went to the server.
std::string upload_mark(std::string_view kind, const std::string& owner) {
  // For example, kind "events" and owner "u1" give "calendar-colors-migrated-events:u1".
  return "calendar-colors-migrated-" + std::string(kind) + ":" + owner;
}

// Colour storage never fails the page: a row or mark that cannot be read gives
// empty maps and a mark that counts as set, so nothing is uploaded twice.
Result read_colors(LocalDatabase& db, const std::string& owner) {
  Result out = Result::object();
  out["owner"] = owner;
  Result calendars = Result::object();
  Result events = Result::object();
  try {
    // No row leaves both maps empty.
    if (const auto text = db.get_calendar_colors(owner)) {
      // Parsing without exceptions: text that is not JSON gives a discarded value that is not an
      // object, so neither map is taken.
      const Json row = Json::parse(*text, nullptr, false);
      // Each member is taken on its own: {"calendars": {...}, "events": []} keeps the calendars
      // and leaves events empty.
      if (row.is_object() && row.contains("calendars") && row["calendars"].is_object()) calendars = row["calendars"];
      if (row.is_object() && row.contains("events") && row["events"].is_object()) events = row["events"];
    }
  } catch (const std::exception&) {
    // A database error resets both maps, even one already read.
    calendars = Result::object();
    events = Result::object();
  }
  out["calendars"] = std::move(calendars);
  out["events"] = std::move(events);
  // Adds "calendarsUploaded" and "eventsUploaded" next to the maps.
  for (const char* kind : {"calendars", "events"}) {
    bool set = true;
    try {
      // Only the mark's presence counts, not its value.
      set = db.get_meta(upload_mark(kind, owner)).has_value();
    } catch (const std::exception&) {
      // An unreadable mark counts as set, so the page never uploads that kind again.
      set = true;
    }
    out[std::string(kind) + "Uploaded"] = set;
  }
  return out;
}

asio::awaitable<Result> fetch_status(WorkspaceStore& s, ApiClient& api, Json) {
  co_return ordered(co_await GoogleCalendar::fetch_status(api, signed_in(s)));
}

// -> {"authorization_url"}: the page to open in the browser.
asio::awaitable<Result> start_connect(WorkspaceStore& s, ApiClient& api, Json) {
  // signed_in is evaluated before the request starts, so signed out nothing is sent.
  const nlohmann::json answer = co_await GoogleCalendar::start_connect(api, signed_in(s));
  // Only the address is passed on; the answer's other members are dropped.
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
  // A missing or non-boolean "selected" throws from at() or get<bool>().
  co_return ordered(co_await GoogleCalendar::set_calendar_selected(api, signed_in(s), id_arg(args),
                                                                   args.at("selected").get<bool>()));
}

asio::awaitable<Result> set_calendar_color(WorkspaceStore& s, ApiClient& api, Json args) {
  // The colour text goes to the server unchecked.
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

// Unlike the calls above, this uses the store's instance, which also updates the cache and
// events().
asio::awaitable<Result> update_event(WorkspaceStore& s, ApiClient& api, Json args) {
  const std::int64_t id = id_arg(args);
  nlohmann::json changes = nlohmann::json::object();
  for (const char* name : {"title", "description", "location", "start", "end"}) {
    // Only fields present are copied: {"id": 5, "title": "A"} sends {"title": "A"}. A field that
    // is not text throws from get. With none given, an empty object is sent.
    if (args.contains(name)) changes[name] = args[name].get<std::string>();
  }
  co_return ordered(co_await s.google().update_event(api, signed_in(s), id, std::move(changes)));
}

asio::awaitable<Result> delete_event(WorkspaceStore& s, ApiClient& api, Json args) {
  co_await s.google().delete_event(api, signed_in(s), id_arg(args));
  co_return Result(nullptr);
}

asio::awaitable<Result> load(WorkspaceStore& s, ApiClient& api, Json args) {
  // The result shows through the googleStatus, googleEvents and googleError members, so the
  // operation answers null.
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
  // An absent flag defaults to false.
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
  // Shared parameter descriptors; true marks a required argument, as the optional update fields'
  // false shows.
  const Param id{"id", ParamType::kNumber, true};
  const Param time_min{"timeMin", ParamType::kText, true};
  const Param time_max{"timeMax", ParamType::kText, true};
  const Param color{"color", ParamType::kText, true};
  // The server's calls, one each.
  r.add({"fetchGoogleStatus", {}, waiting, nullptr, fetch_status});
  // Waiting operations leave the fourth slot, the synchronous handler, null; the awaitable in the
  // last slot does the work.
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

  // The colour store's storage for the signed-in user: its `calendarColors`
  // row and upload marks. Signed out, loading answers null and the rest does nothing.
  const auto write = OperationKind::kWrite;
  // read_colors swallows storage errors, so this query fails only if the store itself does.
  r.add({"loadCalendarColors", {}, OperationKind::kQuery, [](WorkspaceStore& s, const OperationArgs&) {
           const auto caller = s.google_caller();
           return caller ? read_colors(s.db_, caller->owner) : Result(nullptr);
         }});
  r.add({"saveCalendarColors",
         {{"calendars", ParamType::kObject, true}, {"events", ParamType::kObject, true}},
         write,
         [](WorkspaceStore& s, const OperationArgs& a) {
           const auto caller = s.google_caller();
           // Signed out, the colours are dropped without an error.
           if (!caller) return Result(nullptr);
           Json row = Json::object();
           // Both maps replace the stored row whole, as given.
           row["calendars"] = a.at("calendars");
           row["events"] = a.at("events");
           s.db_.put_calendar_colors(caller->owner, row.dump());
           return Result(nullptr);
         }});
  r.add({"markCalendarColorsUploaded", {{"kind", ParamType::kText, true}}, write, [](WorkspaceStore& s, const OperationArgs& a) {
           const std::string kind = a.text("kind");
           // The kind is checked before the sign-in, so a bad kind fails even when signed out.
           if (kind != "calendars" && kind != "events") {
             throw OperationError("Invalid argument 'kind': expected \"calendars\" or \"events\"");
           }
           const auto caller = s.google_caller();
           // The mark's value is the JSON text of "1"; read_colors looks only at whether it
           // exists.
           if (caller) s.db_.put_meta(upload_mark(kind, caller->owner), Json("1").dump());
           return Result(nullptr);
         }});

  r.add({"googleStatus", 200, [](const WorkspaceStore& s, std::string& out) {
           const auto& status = s.google().status();
           // No status is written as JSON null, not as an empty object.
           out += status ? status->dump() : "null";
         }});
  // events() starts as an empty array, so this member is always an array.
  r.add({"googleEvents", 210, [](const WorkspaceStore& s, std::string& out) { out += s.google().events().dump(); }});
  r.add({"googleError", 220, [](const WorkspaceStore& s, std::string& out) {
           append_json(out, optional_text(s.google().error()));
         }});
  // card() holds the settings card's own status, error and refreshing flag, separate from status()
  // and error().
  r.add({"googleCard", 230, [](const WorkspaceStore& s, std::string& out) { out += s.google().card().dump(); }});
}

}  // namespace wendrix
