// The calendar bridge against a fake Google on loopback, on a real SQLite file: the
// authorisation code flow and its state, calendar and event listings with paging, token
// refresh, event changes, revocation, Google's failures, and the demo provider.
#include "server/google_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_google.h"
#include "server/api_error.h"
#include "server/sqlite_server_storage.h"
#include "test_support.h"

namespace wendrix::server {
namespace {

using nlohmann::json;
using testing::FakeGoogle;
using testing::ManualClock;
using testing::TempDir;
using Endpoint = FakeGoogle::Endpoint;

// Milliseconds, the unit of kNow and of ManualClock::advance.
constexpr std::int64_t kMinute = 60 * 1000;
// 2027-01-15T08:00:00.000Z, a Friday.
constexpr std::int64_t kNow = 1'800'000'000'000;
// The listing window that events() passes as time_min and time_max, ending seven days after it
// starts.
constexpr const char* kWeekStart = "2027-01-11T00:00:00.000Z";
constexpr const char* kWeekEnd = "2027-01-18T00:00:00.000Z";

// Returns the status and detail of the ApiError the action throws, or {0, ""} when nothing is
// thrown, so an expected error that never comes fails the comparison.
template <class F>
std::pair<int, std::string> api_error_of(F&& action) {
  try {
    action();
  } catch (const ApiError& e) {
    return {e.status(), e.detail()};
  }
  return {0, ""};
}

// The value of `name` in the query of `url` (no percent-decoding needed for our values).
std::string query_value(const std::string& url, const std::string& name) {
  // Matching "?name=" or "&name=" means a parameter whose name only ends in `name` is not taken
  // for it.
  auto at = url.find("?" + name + "=");
  if (at == std::string::npos) at = url.find("&" + name + "=");
  if (at == std::string::npos) return "";
  // Skips the separator and '='. Example: name "code" in "?code=abc&x=1" starts at at + 6, and the
  // value runs to the next '&', giving "abc".
  const auto from = at + name.size() + 2;
  const auto end = url.find('&', from);
  return url.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Builds a confirmed event in the shape the Calendar API returns, with timed start and end and a
// link derived from the id.
json timed_event(const std::string& id, const std::string& title, const std::string& start, const std::string& end) {
  return json{{"id", id},
              {"status", "confirmed"},
              {"summary", title},
              {"start", {{"dateTime", start}}},
              {"end", {{"dateTime", end}}},
              {"htmlLink", "https://calendar.google.com/calendar/event?eid=" + id}};
}

// dir_ is declared before storage_ so the temporary directory exists when the database file opens
// in it. Members are destroyed in reverse order, so service_ goes first.
class GoogleBridgeTest : public ::testing::Test {
 protected:
  GoogleBridgeTest() : storage_(dir_.file("server.db")), key_(std::string(32, 'k')), clock_(kNow) {
    // Two local users, so tests can check that one user's state, accounts and events are refused
    // to the other.
    storage_.insert_account_if_absent({"user-ann", "ann@wendrix.example", "sealed"}, 1);
    storage_.insert_account_if_absent({"user-bob", "bob@wendrix.example", "sealed"}, 1);
    // The three calendars cover a primary owner, a writer with a summaryOverride, and a reader
    // whose background colour is not a colour. The tests expect them as "Ann", "My team" and
    // "Holidays" with colours "#9fe1e7", null and null.
    google_.add_calendar({{"id", "ann@example.com"}, {"summary", "Ann"}, {"primary", true},
                          {"accessRole", "owner"}, {"backgroundColor", "#9FE1E7"}});
    google_.add_calendar({{"id", "team@group.calendar.google.com"}, {"summary", "Team"},
                          {"summaryOverride", "My team"}, {"accessRole", "writer"}});
    google_.add_calendar({{"id", "en.holiday#holiday@group.v.calendar.google.com"}, {"summary", "Holidays"},
                          {"accessRole", "reader"}, {"backgroundColor", "not a colour"}});
    GoogleSettings settings;
    // The default redirect address in config is the one the token exchange must carry back.
    settings.google = google_.config();
    service_ = std::make_unique<GoogleService>(storage_, key_, clock_, settings);
  }

  // Runs the whole authorisation for `user`; returns the page Google's redirect gets.
  BrowserPage connect(const std::string& user = "user-ann") {
    const std::string url = service_->connect(user)["authorization_url"];
    // The state comes from the authorisation address and the code is freshly issued, as after a
    // browser grant; the empty third argument means no error.
    return service_->finish_google(query_value(url, "state"), google_.issue_code(), "");
  }

  // Going through dump and parse gives a plain nlohmann::json whatever type status returns.
  json status(const std::string& user = "user-ann") { return json::parse(service_->status(user).dump()); }

  std::int64_t calendar_id(const std::string& summary, const std::string& user = "user-ann") {
    for (const auto& c : storage_.google_calendars(user)) {
      if (c.summary == summary) return c.id;
    }
    // A missing summary fails the test but still returns 0, so the calling expression can go on.
    ADD_FAILURE() << "no calendar " << summary;
    return 0;
  }

  json events(const std::string& user = "user-ann") {
    return json::parse(service_->events(user, kWeekStart, kWeekEnd).dump())["events"];
  }

  // Everything the server wrote to disk.
  std::string database_bytes() {
    // The WAL file is included, so data not yet checkpointed into the main file is searched too.
    return testing::read_file(dir_.file("server.db")) + testing::read_file(dir_.file("server.db-wal"));
  }

  TempDir dir_;
  SqliteServerStorage storage_;
  ServerKey key_;
  ManualClock clock_;
  FakeGoogle google_;
  std::unique_ptr<GoogleService> service_;
};

TEST_F(GoogleBridgeTest, TheAuthorisationAddressAsksForOfflineCalendarAccessWithAState) {
  const std::string url = service_->connect("user-ann")["authorization_url"];
  EXPECT_TRUE(url.starts_with(google_.base() + "/o/oauth2/v2/auth?")) << url;
  EXPECT_EQ(query_value(url, "client_id"), "client-id.apps.example");
  // The redirect address is percent-encoded in the query and must match config's default exactly.
  EXPECT_EQ(query_value(url, "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A9%2Fapi%2Fgoogle%2Fcallback%2F");
  EXPECT_EQ(query_value(url, "response_type"), "code");
  EXPECT_EQ(query_value(url, "access_type"), "offline");
  EXPECT_EQ(query_value(url, "scope"), "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar");
  // The state must be long, and each connect must produce a new one.
  EXPECT_GE(query_value(url, "state").size(), 40u);
  EXPECT_NE(query_value(service_->connect("user-ann")["authorization_url"], "state"), query_value(url, "state"));
}

TEST_F(GoogleBridgeTest, ConnectingExchangesTheCodeAndKeepsEveryCalendarOverSeveralPages) {
  // With three calendars and two per page, the calendar list takes two requests: two items, then
  // one.
  google_.set_page_size(2);
  const BrowserPage page = connect();
  EXPECT_EQ(page.status, 200) << page.html;
  EXPECT_NE(page.html.find("Google calendars connected"), std::string::npos);

  const auto exchange = google_.requests_to("/token");
  ASSERT_EQ(exchange.size(), 1u);
  const auto& p = exchange[0].params;
  EXPECT_EQ(p.find("grant_type")->second, "authorization_code");
  // "code-1" is the first value from the fake's counter, issued by connect().
  EXPECT_EQ(p.find("code")->second, "code-1");
  EXPECT_EQ(p.find("client_secret")->second, "client-secret-xyz");
  EXPECT_EQ(p.find("redirect_uri")->second, "http://127.0.0.1:9/api/google/callback/");
  EXPECT_EQ(google_.requests_to("/calendar/v3/users/me/calendarList").size(), 2u);  // two pages

  const json s = status();
  ASSERT_EQ(s["accounts"].size(), 1u);
  EXPECT_EQ(s["accounts"][0]["email"], "ann@example.com");
  EXPECT_FALSE(s["accounts"][0].contains("demo"));
  const json& cals = s["accounts"][0]["calendars"];
  ASSERT_EQ(cals.size(), 3u);
  EXPECT_EQ(cals[0]["summary"], "Ann");
  EXPECT_EQ(cals[0]["selected"], true);  // the primary calendar starts selected
  EXPECT_EQ(cals[0]["writable"], true);
  // The bridge lower-cases the valid colour; the team calendar (no colour) and the holiday
  // calendar (invalid colour) both come back null.
  EXPECT_EQ(cals[0]["color"], "#9fe1e7");
  EXPECT_EQ(cals[1]["summary"], "My team");
  EXPECT_EQ(cals[1]["selected"], false);
  EXPECT_EQ(cals[1]["writable"], true);
  EXPECT_EQ(cals[1]["color"], nullptr);
  EXPECT_EQ(cals[2]["writable"], false);
  EXPECT_EQ(cals[2]["color"], nullptr);
  EXPECT_TRUE(cals[0]["id"].is_number_integer());

  // The tokens are kept sealed: neither the answer nor the database holds one in clear.
  const std::string bytes = database_bytes();
  const std::string answer = s.dump();
  // The loop below would prove nothing if no token had been issued.
  ASSERT_FALSE(google_.issued_tokens().empty());
  for (const std::string& token : google_.issued_tokens()) {
    EXPECT_EQ(bytes.find(token), std::string::npos) << token;
    EXPECT_EQ(answer.find(token), std::string::npos) << token;
  }
}

TEST_F(GoogleBridgeTest, AStateIsUsedOnceByItsOwnUserAndExpires) {
  const std::string url = service_->connect("user-ann")["authorization_url"];
  const std::string state = query_value(url, "state");
  EXPECT_EQ(service_->finish_google(state, google_.issue_code(), "").status, 200);
  // Replayed, made up, or empty: refused before Google is asked anything.
  const std::size_t asked = google_.requests().size();
  for (const std::string& bad : {state, std::string("made-up-state"), std::string()}) {
    const BrowserPage page = service_->finish_google(bad, google_.issue_code(), "");
    EXPECT_EQ(page.status, 400) << bad;
    EXPECT_NE(page.html.find("This connection link is not valid"), std::string::npos);
  }
  EXPECT_EQ(google_.requests().size(), asked);
  EXPECT_EQ(status("user-bob")["accounts"].size(), 0u);

  const std::string late = query_value(service_->connect("user-bob")["authorization_url"], "state");
  // Sixteen minutes after issue the state is refused, so its lifetime is shorter than that.
  clock_.advance(16 * kMinute);
  EXPECT_EQ(service_->finish_google(late, google_.issue_code(), "").status, 400);
  EXPECT_EQ(status("user-bob")["accounts"].size(), 0u);
}

TEST_F(GoogleBridgeTest, AGrantRefusedInTheBrowserOrAFailedExchangeConnectsNothing) {
  std::string state = query_value(service_->connect("user-ann")["authorization_url"], "state");
  // The browser came back with an error and no code, and the test expects Google not to be asked
  // anything.
  BrowserPage page = service_->finish_google(state, "", "access_denied");
  EXPECT_NE(page.html.find("Access was not granted"), std::string::npos);
  EXPECT_TRUE(google_.requests().empty());

  // The code fails at Google; then the calendar list answers garbage: no account either way.
  state = query_value(service_->connect("user-ann")["authorization_url"], "state");
  // The fake answers 400 invalid_grant to an unknown code, and the bridge reports that as 502.
  page = service_->finish_google(state, "code-never-issued", "");
  EXPECT_EQ(page.status, 502);
  // A 200 whose body is not JSON makes the listing after the token exchange fail, and no account
  // may be left behind.
  google_.fail_next(Endpoint::kCalendarList, 200, "<html>not json</html>");
  page = connect();
  EXPECT_EQ(page.status, 502);
  EXPECT_NE(page.html.find("Google sent an answer that could not be read"), std::string::npos);
  EXPECT_EQ(status()["accounts"].size(), 0u);
  EXPECT_TRUE(storage_.google_calendars("user-ann").empty());
}

TEST_F(GoogleBridgeTest, EventsOfSelectedCalendarsArePagedKeptAndKeepTheirIds) {
  google_.set_page_size(2);
  // The +01:00 offset must come back normalised to UTC, an hour earlier, as the expectations below
  // check.
  google_.add_event("ann@example.com", timed_event("e1", "Stand-up", "2027-01-11T09:00:00+01:00",
                                                   "2027-01-11T09:30:00+01:00"));
  json meet = timed_event("e2", "Call", "2027-01-12T10:00:00Z", "2027-01-12T11:00:00Z");
  meet["hangoutLink"] = "https://meet.google.com/abc-defg-hij";
  meet["location"] = "Room 4";
  meet["description"] = "Agenda";
  google_.add_event("ann@example.com", meet);
  // An all-day event given by dates; with the end exclusive, it spans two days.
  google_.add_event("ann@example.com", {{"id", "e3"}, {"summary", "Trip"}, {"start", {{"date", "2027-01-14"}}},
                                        {"end", {{"date", "2027-01-16"}}}});
  json cancelled = timed_event("e4", "Cancelled", "2027-01-13T10:00:00Z", "2027-01-13T11:00:00Z");
  cancelled["status"] = "cancelled";
  google_.add_event("ann@example.com", cancelled);
  google_.add_event("ann@example.com", timed_event("e5", "Locked", "2027-01-13T12:00:00Z", "2027-01-13T13:00:00Z"));
  google_.add_event("team@group.calendar.google.com",
                    timed_event("t1", "Team", "2027-01-12T10:00:00Z", "2027-01-12T11:00:00Z"));
  ASSERT_EQ(connect().status, 200);

  const json list = events();
  // The expectations imply order by start: e1, e2, e5, then the all-day e3, which starts later
  // than e5.
  ASSERT_EQ(list.size(), 4u) << list.dump();  // the unselected calendar and the cancelled event are left out
  EXPECT_EQ(list[0]["google_event_id"], "e1");
  EXPECT_EQ(list[0]["start"], "2027-01-11T08:00:00.000Z");
  EXPECT_EQ(list[0]["end"], "2027-01-11T08:30:00.000Z");
  EXPECT_EQ(list[0]["all_day"], false);
  EXPECT_EQ(list[0]["writable"], true);
  EXPECT_EQ(list[0]["html_link"], "https://calendar.google.com/calendar/event?eid=e1");
  EXPECT_EQ(list[0]["calendar_id"], calendar_id("Ann"));
  EXPECT_EQ(list[1]["conference_url"], "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(list[1]["location"], "Room 4");
  EXPECT_EQ(list[1]["description"], "Agenda");
  EXPECT_EQ(list[2]["google_event_id"], "e5");
  EXPECT_EQ(list[3]["all_day"], true);
  EXPECT_EQ(list[3]["start"], "2027-01-14T00:00:00.000Z");
  EXPECT_EQ(list[3]["end"], "2027-01-16T00:00:00.000Z");
  EXPECT_EQ(list[3]["color_override"], nullptr);

  const auto pages = google_.requests_to("/calendar/v3/calendars/ann@example.com/events");
  // Five events at two per page need three requests, with page tokens none, "2" and "4".
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].params.find("timeMin")->second, kWeekStart);
  EXPECT_EQ(pages[0].params.find("timeMax")->second, kWeekEnd);
  EXPECT_EQ(pages[0].params.find("singleEvents")->second, "true");
  EXPECT_EQ(pages[1].params.find("pageToken")->second, "2");
  // The team calendar is not selected, so no listing is asked of it.
  EXPECT_TRUE(google_.requests_to("/calendar/v3/calendars/team@group.calendar.google.com").empty());

  // Asked again: the same ids; an event gone from Google is gone here too.
  const auto first_id = list[0]["id"];
  // This queued answer is a 200 carrying only e1, so the bridge sees e2, e3 and e5 vanish from
  // Google and must drop them while keeping e1's local id.
  google_.fail_next(Endpoint::kEvents, 200, json{{"items", {timed_event("e1", "Stand-up", "2027-01-11T08:00:00Z",
                                                                        "2027-01-11T08:30:00Z")}}}.dump());
  const json again = events();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["id"], first_id);
  EXPECT_EQ(storage_.google_events("user-ann", {calendar_id("Ann")}, kWeekStart, kWeekEnd).size(), 1u);
}

TEST_F(GoogleBridgeTest, AnExpiredAccessTokenIsRefreshedOnceAndTheCallRepeated) {
  google_.add_event("ann@example.com", timed_event("e1", "A", "2027-01-11T09:00:00Z", "2027-01-11T10:00:00Z"));
  ASSERT_EQ(connect().status, 200);
  // With the access tokens forgotten, the next listing gets 401 and must refresh once and repeat
  // the call.
  google_.expire_access_tokens();
  EXPECT_EQ(events().size(), 1u);
  const auto tokens = google_.requests_to("/token");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].params.find("grant_type")->second, "refresh_token");
  // The refresh uses the one live refresh token from the exchange.
  EXPECT_EQ(tokens[1].params.find("refresh_token")->second, *google_.live_refresh_tokens().begin());
  // The new access token is kept: the next call needs no refresh.
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(google_.requests_to("/token").size(), 2u);

  // An access token near its end is refreshed before use.
  clock_.advance(60 * kMinute);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(google_.requests_to("/token").size(), 3u);
}

TEST_F(GoogleBridgeTest, AWithdrawnGrantAsksTheUserToConnectAgain) {
  ASSERT_EQ(connect().status, 200);
  google_.withdraw_grants();
  // Refreshing now gets invalid_grant, which the bridge turns into 409 with a message naming the
  // Google account.
  EXPECT_EQ(api_error_of([&] { events(); }),
            (std::pair<int, std::string>{409, "Google no longer grants access to ann@example.com; disconnect it and "
                                              "connect it again"}));
}

TEST_F(GoogleBridgeTest, GoogleFailuresGiveAClearErrorAndLeaveTheKeptEventsAsTheyWere) {
  // One event per page gives two pages, so a skip of 1 makes the failure land on the second page
  // after the first has passed.
  google_.set_page_size(1);
  google_.add_event("ann@example.com", timed_event("e1", "A", "2027-01-11T09:00:00Z", "2027-01-11T10:00:00Z"));
  google_.add_event("ann@example.com", timed_event("e2", "B", "2027-01-12T09:00:00Z", "2027-01-12T10:00:00Z"));
  ASSERT_EQ(connect().status, 200);
  ASSERT_EQ(events().size(), 2u);
  const auto kept = [&] { return storage_.google_events("user-ann", {calendar_id("Ann")}, kWeekStart, kWeekEnd); };

  struct Case {
    int status;
    std::string body;
    int skip;  // pages that pass first
    int want_status;
    std::string want_detail;
  };
  // A 403 with reason rateLimitExceeded is reported like a 429; a 403 with reason forbidden stays
  // 403.
  const std::string rate = R"({"error":{"errors":[{"reason":"rateLimitExceeded"}],"code":403}})";
  const std::string denied = R"({"error":{"errors":[{"reason":"forbidden"}],"code":403}})";
  const Case cases[] = {
      {429, "{}", 0, 429, "Google is limiting requests; try again in a minute"},
      {403, rate, 0, 429, "Google is limiting requests; try again in a minute"},
      {403, denied, 0, 403, "Google refused access to this calendar"},
      {503, "", 0, 502, "Google is not answering; try again later"},
      {500, "<html>", 1, 502, "Google is not answering; try again later"},  // on the second page
      {200, "garbage", 0, 502, "Google sent an answer that could not be read"},
      {200, R"({"items":"no list"})", 1, 502, "Google sent an answer that could not be read"},
      {200, R"({"items":[{"summary":"no id"}]})", 0, 502, "Google sent an answer that could not be read"},
      {200, R"({"items":[{"id":"x","start":{"dateTime":"tomorrow"},"end":{}}]})", 0, 502,
       "Google sent an answer that could not be read"},
  };
  // Each case is queued, then used up by one listing. The kept events must still be both rows with
  // A first, so no failure, even on a later page, half-replaces them.
  for (const Case& c : cases) {
    google_.fail_next(Endpoint::kEvents, c.status, c.body, c.skip);
    EXPECT_EQ(api_error_of([&] { events(); }), std::make_pair(c.want_status, c.want_detail)) << c.status << c.body;
    const auto rows = kept();
    ASSERT_EQ(rows.size(), 2u) << c.body;
    EXPECT_EQ(rows[0].title, "A");
  }
}

TEST_F(GoogleBridgeTest, AGoogleThatDoesNotAnswerIsReportedAsUnreachable) {
  ASSERT_EQ(connect().status, 200);
  GoogleSettings settings;
  settings.google = google_.config();
  settings.google->api_url = "http://127.0.0.1:9/calendar/v3";  // nothing listens there
  GoogleService elsewhere(storage_, key_, clock_, settings);
  // Both calls must fail the same way; the first failure must not change what the service reports.
  EXPECT_EQ(api_error_of([&] { elsewhere.events("user-ann", kWeekStart, kWeekEnd); }).first, 504);
  EXPECT_EQ(api_error_of([&] { elsewhere.events("user-ann", kWeekStart, kWeekEnd); }).second,
            "Google could not be reached; try again later");
}

TEST_F(GoogleBridgeTest, EditsGoToGoogleAndColoursStayOnTheServer) {
  google_.add_event("ann@example.com", timed_event("e1", "A", "2027-01-11T09:00:00Z", "2027-01-11T10:00:00Z"));
  google_.add_event("ann@example.com", {{"id", "d1"}, {"summary", "Day"}, {"start", {{"date", "2027-01-13"}}},
                                        {"end", {{"date", "2027-01-14"}}}});
  ASSERT_EQ(connect().status, 200);
  const json list = events();
  ASSERT_EQ(list.size(), 2u);
  const std::int64_t id = list[0]["id"];

  // Title, start and end change in one call, and the answer carries the same local id.
  const json changed = json::parse(
      service_
          ->update_event("user-ann", id,
                         {{"title", "Moved"}, {"start", "2027-01-12T14:00:00.000Z"}, {"end", "2027-01-12T15:30:00.000Z"}})
          .dump());
  EXPECT_EQ(changed["id"], id);
  EXPECT_EQ(changed["title"], "Moved");
  EXPECT_EQ(changed["start"], "2027-01-12T14:00:00.000Z");
  const auto patches = google_.requests_to("/calendar/v3/calendars/ann@example.com/events/e1");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].method, "PATCH");
  // The PATCH carries only the changed fields, in Google's names, with timed starts and ends.
  EXPECT_EQ(json::parse(patches[0].body),
            (json{{"summary", "Moved"},
                  {"start", {{"dateTime", "2027-01-12T14:00:00.000Z"}}},
                  {"end", {{"dateTime", "2027-01-12T15:30:00.000Z"}}}}));
  EXPECT_EQ(google_.event("ann@example.com", "e1")["summary"], "Moved");
  EXPECT_EQ(storage_.google_event("user-ann", id)->end, "2027-01-12T15:30:00.000Z");

  // An all-day event moves by dates.
  service_->update_event("user-ann", list[1]["id"], {{"start", "2027-01-15T00:00:00.000Z"},
                                                     {"end", "2027-01-16T00:00:00.000Z"}});
  EXPECT_EQ(google_.event("ann@example.com", "d1")["start"], (json{{"date", "2027-01-15"}}));

  std::size_t asked = google_.requests().size();
  // A colour is only stored locally: the request count to Google stays the same, and "#ABCDEF"
  // comes back lower-cased.
  const json coloured = json::parse(service_->update_event("user-ann", id, {{"color", "#ABCDEF"}}).dump());
  EXPECT_EQ(coloured["color_override"], "#abcdef");
  EXPECT_EQ(google_.requests().size(), asked);
  // The colour survives the next listing.
  EXPECT_EQ(events()[0]["color_override"], "#abcdef");

  // Bad input and other users' events are refused before Google is asked.
  asked = google_.requests().size();
  // In order: start without end, unreadable times, end before start, a three-digit colour, a
  // non-string title, and no change at all. Each must get 400.
  const std::pair<int, std::string> bad_input[] = {
      api_error_of([&] { service_->update_event("user-ann", id, {{"start", "2027-01-12T14:00:00.000Z"}}); }),
      api_error_of([&] { service_->update_event("user-ann", id, {{"start", "soon"}, {"end", "later"}}); }),
      api_error_of([&] {
        service_->update_event("user-ann", id, {{"start", "2027-01-12T15:00:00Z"}, {"end", "2027-01-12T14:00:00Z"}});
      }),
      api_error_of([&] { service_->update_event("user-ann", id, {{"color", "#abc"}}); }),
      api_error_of([&] { service_->update_event("user-ann", id, {{"title", 5}}); }),
      api_error_of([&] { service_->update_event("user-ann", id, json::object()); }),
  };
  for (const auto& e : bad_input) EXPECT_EQ(e.first, 400) << e.second;
  // Another user's event id answers 404, as if it did not exist.
  EXPECT_EQ(api_error_of([&] { service_->update_event("user-bob", id, {{"title", "Theirs"}}); }).first, 404);
  EXPECT_EQ(google_.requests().size(), asked);
}

TEST_F(GoogleBridgeTest, DeletingAnEventDeletesItOnGoogleAndReadOnlyEventsAreRefused) {
  google_.add_event("ann@example.com", timed_event("e1", "A", "2027-01-11T09:00:00Z", "2027-01-11T10:00:00Z"));
  google_.add_event("ann@example.com", timed_event("e2", "B", "2027-01-12T09:00:00Z", "2027-01-12T10:00:00Z"));
  google_.add_event("en.holiday#holiday@group.v.calendar.google.com",
                    timed_event("h1", "Holiday", "2027-01-13T00:00:00Z", "2027-01-14T00:00:00Z"));
  ASSERT_EQ(connect().status, 200);
  // Selecting the read-only Holidays calendar brings its event into the listing as the third item.
  service_->update_calendar("user-ann", calendar_id("Holidays"), {{"selected", true}});
  const json list = events();
  ASSERT_EQ(list.size(), 3u);

  // Bob cannot delete Ann's event; the 404 comes before any request to Google.
  EXPECT_EQ(api_error_of([&] { service_->delete_event("user-bob", list[0]["id"]); }).first, 404);
  service_->delete_event("user-ann", list[0]["id"]);
  EXPECT_EQ(google_.event("ann@example.com", "e1"), nullptr);
  EXPECT_FALSE(storage_.google_event("user-ann", list[0]["id"]));

  // Already gone on Google: gone here too.
  google_.fail_next(Endpoint::kDelete, 410, "{}");
  service_->delete_event("user-ann", list[1]["id"]);
  EXPECT_FALSE(storage_.google_event("user-ann", list[1]["id"]));

  const std::size_t asked = google_.requests().size();
  EXPECT_EQ(list[2]["writable"], false);
  // An event from the reader calendar gets 403 for both delete and update, before Google is asked.
  EXPECT_EQ(api_error_of([&] { service_->delete_event("user-ann", list[2]["id"]); }),
            (std::pair<int, std::string>{403, "This event cannot be changed"}));
  EXPECT_EQ(api_error_of([&] { service_->update_event("user-ann", list[2]["id"], {{"title", "x"}}); }).first, 403);
  EXPECT_EQ(google_.requests().size(), asked);
}

TEST_F(GoogleBridgeTest, SelectionAndColourOfACalendarSurviveARefresh) {
  ASSERT_EQ(connect().status, 200);
  const std::int64_t team = calendar_id("My team");
  // A colour without '#' is accepted and comes back normalised to "#c45c26".
  const json answered =
      json::parse(service_->update_calendar("user-ann", team, {{"selected", true}, {"color", "C45C26"}}).dump());
  EXPECT_EQ(answered, (json{{"id", team}, {"summary", "My team"}, {"selected", true}, {"writable", true},
                            {"color", "#c45c26"}}));
  EXPECT_EQ(api_error_of([&] { service_->update_calendar("user-bob", team, {{"selected", false}}); }).first, 404);
  EXPECT_EQ(api_error_of([&] { service_->update_calendar("user-ann", team, {{"selected", "yes"}}); }).first, 400);

  // A calendar added at Google after connecting appears on refresh, unselected, while the existing
  // ones keep their ids and choices.
  google_.add_calendar({{"id", "new@group.calendar.google.com"}, {"summary", "New"}, {"accessRole", "owner"}});
  const json s = json::parse(service_->refresh("user-ann").dump());
  const json& cals = s["accounts"][0]["calendars"];
  ASSERT_EQ(cals.size(), 4u);
  EXPECT_EQ(cals[1]["id"], team);
  EXPECT_EQ(cals[1]["selected"], true);
  EXPECT_EQ(cals[1]["color"], "#c45c26");
  EXPECT_EQ(cals[3]["summary"], "New");
  EXPECT_EQ(cals[3]["selected"], false);

  // Connecting the same Google account again keeps it, its ids and choices.
  ASSERT_EQ(connect().status, 200);
  const json after = status();
  ASSERT_EQ(after["accounts"].size(), 1u);
  EXPECT_EQ(after["accounts"][0]["calendars"][1], cals[1]);
}

TEST_F(GoogleBridgeTest, DisconnectingRevokesTheGrantThenForgetsTheAccount) {
  google_.add_event("ann@example.com", timed_event("e1", "A", "2027-01-11T09:00:00Z", "2027-01-11T10:00:00Z"));
  ASSERT_EQ(connect().status, 200);
  ASSERT_EQ(events().size(), 1u);
  const std::int64_t account = status()["accounts"][0]["id"];
  const std::string refresh = *google_.live_refresh_tokens().begin();

  EXPECT_EQ(api_error_of([&] { service_->disconnect("user-bob", account); }).first, 404);
  // Google not answering: the account stays, so the user can try again.
  google_.fail_next(Endpoint::kRevoke, 503, "");
  EXPECT_EQ(api_error_of([&] { service_->disconnect("user-ann", account); }).first, 502);
  EXPECT_EQ(status()["accounts"].size(), 1u);

  service_->disconnect("user-ann", account);
  const auto revokes = google_.requests_to("/revoke");
  // One request from the failed attempt and one from the attempt that succeeded; the second
  // carries the refresh token.
  ASSERT_EQ(revokes.size(), 2u);
  EXPECT_EQ(revokes[1].params.find("token")->second, refresh);
  EXPECT_TRUE(google_.live_refresh_tokens().empty());
  EXPECT_EQ(status()["accounts"].size(), 0u);
  EXPECT_TRUE(storage_.google_calendars("user-ann").empty());
  // The first event's local id, 1 here, is gone along with the account's calendars.
  EXPECT_EQ(storage_.google_event("user-ann", 1), std::nullopt);
}

TEST_F(GoogleBridgeTest, RangesAreChecked) {
  ASSERT_EQ(connect().status, 200);
  // Covered in order: an unreadable start, an end before the start, and a ten-year span refused as
  // too long.
  EXPECT_EQ(api_error_of([&] { service_->events("user-ann", "monday", kWeekEnd); }),
            (std::pair<int, std::string>{400, "time_min must be an ISO 8601 time"}));
  EXPECT_EQ(api_error_of([&] { service_->events("user-ann", kWeekEnd, kWeekStart); }).first, 400);
  EXPECT_EQ(api_error_of([&] { service_->events("user-ann", "2020-01-01T00:00:00Z", "2030-01-01T00:00:00Z"); }),
            (std::pair<int, std::string>{400, "The time range is too long"}));
}

class DemoProviderTest : public ::testing::Test {
 protected:
  // No Google configuration is set here, only demo, so nothing ever contacts an HTTP server.
  DemoProviderTest() : storage_(dir_.file("server.db")), key_(std::string(32, 'k')), clock_(kNow) {
    storage_.insert_account_if_absent({"user-ann", "ann@wendrix.example", "sealed"}, 1);
    GoogleSettings settings;
    settings.demo = true;
    service_ = std::make_unique<GoogleService>(storage_, key_, clock_, settings);
    // The demo authorisation address is built on this base address, as the prefix check below
    // shows.
    service_->set_own_address("http://127.0.0.1:8787");
  }

  TempDir dir_;
  SqliteServerStorage storage_;
  ServerKey key_;
  ManualClock clock_;
  std::unique_ptr<GoogleService> service_;
};

TEST_F(DemoProviderTest, TheDemoPageConnectsAtOnceWithCalendarsAndEventsThatCanBeChanged) {
  const std::string url = service_->connect("user-ann")["authorization_url"];
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:8787/api/google/demo/?state=")) << url;
  // The state is everything after the first '=', which is the state parameter's own.
  const std::string state = url.substr(url.find('=') + 1);
  const BrowserPage page = service_->finish_demo(state);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.html.find("not Google"), std::string::npos);
  EXPECT_EQ(service_->finish_demo(state).status, 400);  // used once

  json s = json::parse(service_->status("user-ann").dump());
  ASSERT_EQ(s["accounts"].size(), 1u);
  EXPECT_EQ(s["accounts"][0]["email"], "Demo calendars (not Google)");
  EXPECT_EQ(s["accounts"][0]["demo"], true);
  const json cals = s["accounts"][0]["calendars"];
  ASSERT_EQ(cals.size(), 3u);
  EXPECT_EQ(cals[2]["writable"], false);

  // Nothing is shown until a calendar is selected.
  EXPECT_TRUE(json::parse(service_->events("user-ann", kWeekStart, kWeekEnd).dump())["events"].empty());
  service_->update_calendar("user-ann", cals[0]["id"], {{"selected", true}});
  const json list = json::parse(service_->events("user-ann", kWeekStart, kWeekEnd).dump())["events"];
  ASSERT_GE(list.size(), 5u);
  EXPECT_EQ(list[0]["title"], "Stand-up");
  EXPECT_EQ(list[0]["start"], "2027-01-11T09:00:00.000Z");

  const std::int64_t id = list[0]["id"];
  service_->update_event("user-ann", id, {{"start", "2027-01-11T10:00:00.000Z"}, {"end", "2027-01-11T11:00:00.000Z"}});
  EXPECT_EQ(json::parse(service_->events("user-ann", kWeekStart, kWeekEnd).dump())["events"][0]["start"],
            "2027-01-11T10:00:00.000Z");
  service_->delete_event("user-ann", id);
  EXPECT_FALSE(storage_.google_event("user-ann", id));

  // Refreshing keeps the selection; disconnecting forgets everything.
  s = json::parse(service_->refresh("user-ann").dump());
  EXPECT_EQ(s["accounts"][0]["calendars"][0]["selected"], true);
  service_->disconnect("user-ann", s["accounts"][0]["id"]);
  EXPECT_TRUE(json::parse(service_->status("user-ann").dump())["accounts"].empty());
}

TEST_F(DemoProviderTest, WithoutDevelopmentModeNothingIsOffered) {
  // Default settings set neither Google nor demo, so connect answers 503 and the demo page answers
  // 404.
  GoogleService plain(storage_, key_, clock_, GoogleSettings{});
  EXPECT_EQ(api_error_of([&] { plain.connect("user-ann"); }),
            (std::pair<int, std::string>{503, "Google calendars are not configured on this server"}));
  EXPECT_EQ(plain.finish_demo("anything").status, 404);
}

}  // namespace
}  // namespace wendrix::server
