/*
 * Runs an HTTP server on a loopback port that stands in for Google's OAuth token and revoke
 * endpoints and for the Calendar API routes the bridge calls. Each route handler records the
 * request, checks the bearer token where the route needs one, and may answer from a queue of
 * failures that tests set up. All token, code, calendar, event, failure and request state sits
 * behind one mutex, because handlers run on the server thread while tests call the setters and
 * readers from their own thread. Codes, refresh tokens and access tokens share one counter, so
 * every issued string is unique.
 */
#include "fake_google.h"

#include "core/clock.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace wendrix::server::testing {
namespace {

using nlohmann::json;

// The /token route accepts only this pair, and config hands the same pair to the client under
// test.
constexpr const char* kClientId = "client-id.apps.example";
constexpr const char* kClientSecret = "client-secret-xyz";

// The instant of an event's start or end ({"dateTime"} or {"date"}).
std::optional<std::int64_t> instant_of(const json& time) {
  // An event with neither "dateTime" nor "date" has no instant, and the events route then keeps it
  // in every range.
  if (time.contains("dateTime")) return parse_iso_time(time["dateTime"].get<std::string>());
  // A whole-day "date" counts from midnight UTC of that day.
  if (time.contains("date")) return parse_iso_time(time["date"].get<std::string>() + "T00:00:00Z");
  return std::nullopt;
}

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

FakeGoogle::FakeGoogle() {
  // Each route locks mutex_ only after record and take_failure have run, because both lock it
  // themselves and std::mutex is not recursive.
  server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (take_failure(Endpoint::kToken, res)) return;
    std::lock_guard lock(mutex_);
    // The client must send form-encoded credentials; any other content type or a wrong id or
    // secret gets 401 before the grant type is read.
    if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
        req.get_param_value("client_id") != kClientId || req.get_param_value("client_secret") != kClientSecret) {
      return answer(res, 401, {{"error", "invalid_client"}});
    }
    const std::string grant = req.get_param_value("grant_type");
    if (grant == "authorization_code") {
      const std::string code = req.get_param_value("code");
      // Erasing the code makes each code good once, so a replayed exchange gets invalid_grant. The
      // redirect_uri is only checked for being present.
      if (codes_.erase(code) == 0 || req.get_param_value("redirect_uri").empty()) {
        return answer(res, 400, {{"error", "invalid_grant"}});
      }
      // The refresh token comes from the same counter as codes and access tokens, so its number
      // follows the code's.
      const std::string refresh = "refresh-" + std::to_string(++counter_) + "-secret";
      refresh_tokens_.insert(refresh);
      issued_.push_back(refresh);
      // The token lifetime of 3599 seconds is what the bridge sees; new_access_token runs here
      // with mutex_ already held, as it requires.
      return answer(res, 200, {{"access_token", new_access_token()}, {"expires_in", 3599},
                               {"refresh_token", refresh}, {"token_type", "Bearer"}});
    }
    if (grant == "refresh_token") {
      // A refresh keeps the old refresh token and adds only a new access token, so the
      // refresh-token set stays the same.
      if (refresh_tokens_.count(req.get_param_value("refresh_token")) == 0) {
        return answer(res, 400, {{"error", "invalid_grant"}});
      }
      return answer(res, 200, {{"access_token", new_access_token()}, {"expires_in", 3599}, {"token_type", "Bearer"}});
    }
    answer(res, 400, {{"error", "unsupported_grant_type"}});
  });
  server_.Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (take_failure(Endpoint::kRevoke, res)) return;
    std::lock_guard lock(mutex_);
    const std::string token = req.get_param_value("token");
    // Either kind of token can be revoked; a string that is in neither set gets 400.
    if (refresh_tokens_.erase(token) == 0 && access_tokens_.erase(token) == 0) {
      return answer(res, 400, {{"error", "invalid_token"}});
    }
    answer(res, 200, json::object());
  });
  server_.Get("/calendar/v3/calendars/primary", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // The bearer token is checked before any queued failure, so a request without a valid token
    // never uses up a queued failure.
    if (!authorised(req, res) || take_failure(Endpoint::kPrimary, res)) return;
    std::lock_guard lock(mutex_);
    answer(res, 200, {{"id", email_}, {"summary", email_}});
  });
  // Pages: pageToken is the index of the page's first item.
  const auto page = [this](const httplib::Request& req, const std::vector<json>& items) {
    // Example: with page_size_ 2 and five items, no pageToken gives items 0 and 1 and
    // nextPageToken "2"; pageToken "4" gives item 4 and no nextPageToken.
    const std::size_t from = req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
    json body{{"items", json::array()}};
    for (std::size_t i = from; i < items.size() && i < from + page_size_; ++i) body["items"].push_back(items[i]);
    if (from + page_size_ < items.size()) body["nextPageToken"] = std::to_string(from + page_size_);
    return body;
  };
  server_.Get("/calendar/v3/users/me/calendarList", [this, page](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (!authorised(req, res) || take_failure(Endpoint::kCalendarList, res)) return;
    std::lock_guard lock(mutex_);
    answer(res, 200, page(req, calendars_));
  });
  server_.Get(R"(/calendar/v3/calendars/([^/]+)/events)", [this, page](const httplib::Request& req,
                                                                      httplib::Response& res) {
    record(req);
    if (!authorised(req, res) || take_failure(Endpoint::kEvents, res)) return;
    // The required query parameters are checked before the lock is taken, and missing ones get a
    // 400 with reason badRequest.
    if (req.get_param_value("singleEvents") != "true" || !req.has_param("timeMin") || !req.has_param("timeMax")) {
      return answer(res, 400, {{"error", {{"errors", {{{"reason", "badRequest"}}}}}}});
    }
    std::lock_guard lock(mutex_);
    // Only calendars added through add_calendar or add_event exist here; any other id gets 404.
    const auto it = events_.find(req.matches[1]);
    if (it == events_.end()) return answer(res, 404, {{"error", {{"errors", {{{"reason", "notFound"}}}}}}});
    // Like Google: the events overlapping [timeMin, timeMax).
    const auto from = parse_iso_time(req.get_param_value("timeMin"));
    const auto to = parse_iso_time(req.get_param_value("timeMax"));
    std::vector<json> in_range;
    for (const json& e : it->second) {
      const auto start = instant_of(e.value("start", json::object()));
      const auto end = instant_of(e.value("end", json::object()));
      // The test is strict on both ends, so an event ending exactly at timeMin or starting exactly
      // at timeMax is left out. An unparseable range bound or event time keeps the event.
      if (!start || !end || !from || !to || (*start < *to && *end > *from)) in_range.push_back(e);
    }
    answer(res, 200, page(req, in_range));
  });
  server_.Patch(R"(/calendar/v3/calendars/([^/]+)/events/([^/]+))", [this](const httplib::Request& req,
                                                                          httplib::Response& res) {
    record(req);
    if (!authorised(req, res) || take_failure(Endpoint::kPatch, res)) return;
    // Parsing without exceptions gives a discarded value on bad JSON, which becomes the 400 below.
    const json changes = json::parse(req.body, nullptr, false);
    if (changes.is_discarded() || !changes.is_object()) return answer(res, 400, {{"error", "bad body"}});
    std::lock_guard lock(mutex_);
    // operator[] creates an empty list for an unknown calendar, so the loop finds nothing and the
    // route answers 404.
    for (json& e : events_[req.matches[1]]) {
      if (e["id"] == req.matches[2].str()) {
        // merge_patch applies JSON merge-patch rules: keys in the body replace or add fields, and
        // a null value removes its key.
        e.merge_patch(changes);
        return answer(res, 200, e);
      }
    }
    answer(res, 404, {{"error", {{"errors", {{{"reason", "notFound"}}}}}}});
  });
  server_.Delete(R"(/calendar/v3/calendars/([^/]+)/events/([^/]+))", [this](const httplib::Request& req,
                                                                           httplib::Response& res) {
    record(req);
    if (!authorised(req, res) || take_failure(Endpoint::kDelete, res)) return;
    std::lock_guard lock(mutex_);
    auto& list = events_[req.matches[1]];
    const auto before = list.size();
    std::erase_if(list, [&](const json& e) { return e["id"] == req.matches[2].str(); });
    // Deleting an id that is not in the list answers 410, which is what the bridge receives for an
    // event already gone.
    if (list.size() == before) return answer(res, 410, {{"error", {{"errors", {{{"reason", "deleted"}}}}}}});
    res.status = 204;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake Google cannot listen");
  // The socket listens from bind on: requests queue until the thread accepts them.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing until the loop runs, so the destructor could not end it before.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGoogle::~FakeGoogle() {
  // stop ends listen_after_bind, so the join that follows can return.
  server_.stop();
  thread_.join();
}

GoogleConfig FakeGoogle::config(const std::string& redirect_url) const {
  GoogleConfig c;
  c.client_id = kClientId;
  c.client_secret = kClientSecret;
  c.redirect_url = redirect_url;
  // No route is registered for this path; tests only read the authorisation address the bridge
  // builds from it.
  c.auth_url = base() + "/o/oauth2/v2/auth";
  c.token_url = base() + "/token";
  c.revoke_url = base() + "/revoke";
  c.api_url = base() + "/calendar/v3";
  c.timeout = std::chrono::milliseconds(5000);
  return c;
}

// The first code ever issued is "code-1", because counter_ starts at 0 and is shared with token
// issuing.
std::string FakeGoogle::issue_code() {
  std::lock_guard lock(mutex_);
  const std::string code = "code-" + std::to_string(++counter_);
  codes_.insert(code);
  return code;
}

// Refresh tokens survive, so the bridge's next call gets 401 and can refresh its way back.
void FakeGoogle::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  access_tokens_.clear();
}

// With both sets empty, refreshing fails with invalid_grant and revoking fails with invalid_token.
void FakeGoogle::withdraw_grants() {
  std::lock_guard lock(mutex_);
  refresh_tokens_.clear();
  access_tokens_.clear();
}

// Failures queue per endpoint in call order, and take_failure serves them first in, first out.
void FakeGoogle::fail_next(Endpoint endpoint, int status, std::string body, int skip) {
  std::lock_guard lock(mutex_);
  failures_[endpoint].push_back({skip, status, std::move(body)});
}

void FakeGoogle::set_email(std::string email) {
  std::lock_guard lock(mutex_);
  email_ = std::move(email);
}

// Touching events_ makes an event listing of a new calendar answer 200 with no items, not 404. The
// entry must carry a string "id", because get<std::string> requires it.
void FakeGoogle::add_calendar(json entry) {
  std::lock_guard lock(mutex_);
  events_[entry["id"].get<std::string>()];
  calendars_.push_back(std::move(entry));
}

// An event can be added to a calendar id that add_calendar never saw; the events routes then serve
// it even though calendarList does not list it.
void FakeGoogle::add_event(const std::string& calendar_id, json event) {
  std::lock_guard lock(mutex_);
  events_[calendar_id].push_back(std::move(event));
}

void FakeGoogle::set_page_size(std::size_t size) {
  std::lock_guard lock(mutex_);
  page_size_ = size;
}

// A null JSON value stands for no such calendar or event, which tests compare against nullptr.
json FakeGoogle::event(const std::string& calendar_id, const std::string& event_id) const {
  std::lock_guard lock(mutex_);
  const auto it = events_.find(calendar_id);
  if (it == events_.end()) return nullptr;
  for (const json& e : it->second) {
    if (e["id"] == event_id) return e;
  }
  return nullptr;
}

std::vector<FakeGoogle::Seen> FakeGoogle::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// The filter runs on the copy that requests() returns, so mutex_ is taken only once.
std::vector<FakeGoogle::Seen> FakeGoogle::requests_to(const std::string& path_prefix) const {
  std::vector<Seen> out;
  for (const Seen& s : requests()) {
    if (s.path.starts_with(path_prefix)) out.push_back(s);
  }
  return out;
}

std::set<std::string> FakeGoogle::live_refresh_tokens() const {
  std::lock_guard lock(mutex_);
  return refresh_tokens_;
}

std::vector<std::string> FakeGoogle::issued_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

// Only the front entry's skip counts down. Example: fail_next(kEvents, 500, "{}", 1) lets the next
// events request pass, fails the one after, and then removes the entry.
bool FakeGoogle::take_failure(Endpoint endpoint, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  auto& queue = failures_[endpoint];
  if (queue.empty()) return false;
  if (queue.front().skip > 0) {
    --queue.front().skip;
    return false;
  }
  res.status = queue.front().status;
  res.set_content(queue.front().body, "application/json");
  queue.erase(queue.begin());
  return true;
}

bool FakeGoogle::authorised(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const std::string header = req.get_header_value("Authorization");
  // The token is whatever follows "Bearer " (seven characters), and it must be in the current
  // access-token set.
  if (header.starts_with("Bearer ") && access_tokens_.count(header.substr(7)) != 0) return true;
  answer(res, 401, {{"error", {{"errors", {{{"reason", "authError"}}}}, {"status", "UNAUTHENTICATED"}}}});
  return false;
}

void FakeGoogle::record(const httplib::Request& req) {
  // The Seen is built before the lock is taken, so copying the request does not hold up other
  // handlers.
  Seen seen{req.method, req.path, {}, req.get_header_value("Authorization"), req.body};
  // Query and form fields both land in params; a multimap keeps repeated keys.
  for (const auto& [k, v] : req.params) seen.params.emplace(k, v);
  std::lock_guard lock(mutex_);
  seen_.push_back(std::move(seen));
}

std::string FakeGoogle::new_access_token() {
  // REQUIRES: mutex_ held.
  const std::string token = "access-" + std::to_string(++counter_) + "-secret";
  access_tokens_.insert(token);
  issued_.push_back(token);
  return token;
}

}  // namespace wendrix::server::testing
