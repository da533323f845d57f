// The client's Google calls, caches and load procedures against the real
// wendrix-server on loopback, with a fake Google behind it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/api_client.h"
#include "core/operation_table.h"
#include "core/session_store.h"
#include "core/tests/store_fixture.h"
#include "server/tests/fake_google.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

using nlohmann::json;
using server::testing::FakeGoogle;
using server::testing::ServerProcess;

// Lunch and the Team event fall in the week from kWeekStart to kWeekEnd. Later falls in the
// following week, which ends at kNextWeekEnd.
constexpr const char* kWeekStart = "2027-01-11T00:00:00.000Z";
constexpr const char* kWeekEnd = "2027-01-18T00:00:00.000Z";
constexpr const char* kNextWeekEnd = "2027-01-25T00:00:00.000Z";

// Builds an event whose start and end are both given as dateTime values.
json timed_event(const std::string& id, const std::string& title, const std::string& start, const std::string& end) {
  return json{{"id", id}, {"summary", title}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}};
}

// One device signed in to the server at `port`.
struct Device {
  // Credentials and sessions live in memory for this Device's lifetime. The database is a file in
  // dir, so reopen and a second store can use it again.
  Device(int port, testing::TempDir& dir_) : dir(dir_), clock(1'800'000'000'000), credentials(make_memory_credential_store()) {
    sessions = std::make_unique<SessionStore>(*credentials, nullptr);
    api = std::make_unique<ApiClient>("http://127.0.0.1:" + std::to_string(port) + "/");
    db = LocalDatabase::open(dir.path() / "wendrix.db");
    reopen();
  }
  // A new store over the same database and credentials (the app started again).
  void reopen() {
    // make_unique builds the new store before the assignment destroys the old one, so both briefly
    // share db.
    store = std::make_unique<WorkspaceStore>(*db, *credentials, clock, "en-US");
    // Services are attached before bootstrap. drain then runs io until no work is left, so the
    // store is settled when reopen returns.
    store->attach_account_services({io.get_executor(), api.get(), sessions.get(), &network});
    store->bootstrap();
    drain();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    // The coroutine is spawned with use_future so that its result or exception comes back through
    // f.get(). restart is needed because an io_context that has run out of work stays stopped
    // until it is restarted.
    auto f = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return f.get();
  }
  void drain() {
    io.restart();
    io.run();
  }
  // Runs a store operation as a page would; its failure's message, or "".
  std::string call(const std::string& name, json args = json::object(), json* result = nullptr) {
    try {
      // The arguments pass through dump and parse to turn json into ordered_json, and the answer
      // goes back the same way. Any exception, including one from the operation, becomes the
      // returned message.
      const auto answer = run(run_waiting_operation(*store, *api, name, nlohmann::ordered_json::parse(args.dump())));
      if (result) *result = json::parse(answer.dump());
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Runs an operation that does not wait for the network; its result.
  json call_now(const std::string& name, json args = json::object()) {
    // This uses the same conversion but runs without io. Exceptions are not caught here, so a test
    // can expect them.
    return json::parse(run_operation(*store, name, nlohmann::ordered_json::parse(args.dump())).dump());
  }
  void sign_in(const std::string& email) {
    // The answer to request_code carries debug_code, and verify_code then takes it as the code.
    const auto answer = run(api->request_code(email));
    const auto session = run(api->verify_code(email, answer.at("debug_code").get<std::string>()));
    // login is awaited inside a lambda coroutine that returns 0, so that it fits run's template.
    // The session is passed by value into that coroutine.
    run([](WorkspaceStore& s, json sess) -> asio::awaitable<int> {
      co_await s.login(std::move(sess));
      co_return 0;
    }(*store, session));
  }
  // The owner is the string that keys a user's caches and colour rows. It needs a signed-in user,
  // since it dereferences google_caller().
  std::string owner() const { return store->google_caller()->owner; }
  // Titles of the events the calendar module shows.
  std::vector<std::string> shown_titles() const {
    std::vector<std::string> out;
    for (const auto& e : store->google().events()) out.push_back(e["title"]);
    return out;
  }

  testing::TempDir& dir;
  ManualClock clock;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<SessionStore> sessions;
  ManualNetworkStatus network;
  asio::io_context io;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<LocalDatabase> db;
  // store is declared after io and db, so it is destroyed before them.
  std::unique_ptr<WorkspaceStore> store;
};

class GoogleCalendarServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ann owns the primary calendar and can write to Team. Only the primary calendar's event shows
    // after the first load.
    google_.add_calendar({{"id", "ann@example.com"}, {"summary", "Ann"}, {"primary", true}, {"accessRole", "owner"}});
    google_.add_calendar({{"id", "team@example.com"}, {"summary", "Team"}, {"accessRole", "writer"}});
    google_.add_event("ann@example.com", timed_event("e1", "Lunch", "2027-01-11T12:00:00Z", "2027-01-11T13:00:00Z"));
    google_.add_event("ann@example.com", timed_event("e2", "Later", "2027-01-19T12:00:00Z", "2027-01-19T13:00:00Z"));
    google_.add_event("team@example.com", timed_event("t1", "Team", "2027-01-12T12:00:00Z", "2027-01-12T13:00:00Z"));
    start_server();
  }

  void start_server() {
    const auto c = google_.config();
    // The server gets the fake Google's endpoints on its command line and the client secret in its
    // environment. Each test uses its own server database.
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--dev", "--db", (server_dir_.path() / "server.db").string(), "--google-client-id",
                                 c.client_id, "--google-redirect-url", c.redirect_url, "--google-auth-url", c.auth_url,
                                 "--google-token-url", c.token_url, "--google-revoke-url", c.revoke_url,
                                 "--google-api-url", c.api_url},
        std::vector<std::pair<std::string, std::string>>{{"WENDRIX_GOOGLE_CLIENT_SECRET", c.client_secret}});
    // A port of 0 means the server did not come up, and its stderr is printed to show why.
    ASSERT_NE(server_->port(), 0) << server_->stderr_text();
  }

  // Connects a Google account the way a user does: the store asks for the
  // address, the browser comes back to the server with Google's code.
  void connect(Device& device) {
    json answer;
    ASSERT_EQ(device.call("startGoogleConnect", json::object(), &answer), "");
    const std::string url = answer["authorization_url"];
    const auto at = url.find("state=");
    const auto end = url.find('&', at);
    // The state runs from just after "state=" (6 characters) to the next '&', or to the end of the
    // URL. For example, "...?state=abc&x=1" gives "abc".
    const std::string state = url.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
    httplib::Client browser("127.0.0.1", server_->port());
    // The simulated browser returns to the callback with the same state and a code that the fake
    // Google issued. The server must answer 200.
    const auto page = browser.Get("/api/google/callback/?state=" + state + "&code=" + google_.issue_code());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
  }

  // With no arguments, this gives the range of the first week.
  json range(const char* start = kWeekStart, const char* end = kWeekEnd) {
    return json{{"timeMin", start}, {"timeMax", end}};
  }

  FakeGoogle google_;
  testing::TempDir server_dir_;
  testing::TempDir device_dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(GoogleCalendarServerTest, TheFullLoadShowsTheServersStatusAndEventsAndCachesBoth) {
  Device device(server_->port(), device_dir_);
  device.sign_in("ann@wendrix.example");
  connect(device);
  // An empty string means the operation did not throw; a failure could still be recorded in
  // error().
  ASSERT_EQ(device.call("loadGoogle", range()), "");

  const auto& status = device.store->google().status();
  ASSERT_TRUE(status);
  ASSERT_EQ((*status)["accounts"].size(), 1u);
  EXPECT_EQ((*status)["accounts"][0]["email"], "ann@example.com");
  EXPECT_EQ(device.shown_titles(), (std::vector<std::string>{"Lunch"}));  // only the selected calendar's
  EXPECT_EQ(device.store->google().error(), std::nullopt);

  // Both the status and this week's events must now be cached under the owner.
  EXPECT_TRUE(device.store->google().load_cached_status(device.owner()));
  EXPECT_EQ(device.store->google().load_cached_events(device.owner(), kWeekStart, kWeekEnd).size(), 1u);
  // Pages receive them as state members.
  std::string events_member;
  // The registry writes the googleEvents member into events_member as JSON text.
  store_registry().find_member("googleEvents")->write(*device.store, events_member);
  EXPECT_EQ(json::parse(events_member)[0]["title"], "Lunch");
}

TEST_F(GoogleCalendarServerTest, WithTheServerGoneTheCacheStandsInWithoutAnError) {
  Device device(server_->port(), device_dir_);
  device.sign_in("ann@wendrix.example");
  connect(device);
  ASSERT_EQ(device.call("loadGoogle", range()), "");
  server_->stop();

  // The new store over the same database has only the cache to supply the status and the events
  // once the server is stopped.
  device.reopen();
  Device& again = device;
  ASSERT_EQ(again.call("loadGoogle", range()), "");
  ASSERT_TRUE(again.store->google().status());
  EXPECT_EQ((*again.store->google().status())["accounts"].size(), 1u);
  EXPECT_EQ(again.shown_titles(), (std::vector<std::string>{"Lunch"}));
  EXPECT_EQ(again.store->google().error(), std::nullopt);

  // A week never loaded: no cached events, so the failure is said.
  ASSERT_EQ(again.call("loadGoogleEvents", range(kWeekEnd, kNextWeekEnd)), "");
  EXPECT_TRUE(again.shown_titles().empty());
  ASSERT_TRUE(again.store->google().error());
  // The call itself still returns ""; the failure appears only in error().
  EXPECT_FALSE(again.store->google().error()->empty());
}

TEST_F(GoogleCalendarServerTest, WithoutACacheAFailedLoadShowsTheFailureAndNoAccounts) {
  Device device(server_->port(), device_dir_);
  device.sign_in("ann@wendrix.example");
  // The server stops before any connect or load, so there is nothing cached to fall back on.
  server_->stop();
  // loadGoogle still returns normally. Only the status stays empty and error() is set.
  ASSERT_EQ(device.call("loadGoogle", range()), "");
  EXPECT_FALSE(device.store->google().status());
  EXPECT_TRUE(device.shown_titles().empty());
  ASSERT_TRUE(device.store->google().error());
}

TEST_F(GoogleCalendarServerTest, ACachedEventOfACalendarNoLongerSelectedIsNotShownFromTheCache) {
  Device device(server_->port(), device_dir_);
  device.sign_in("ann@wendrix.example");
  connect(device);
  ASSERT_EQ(device.call("loadGoogle", range()), "");
  // This reads the numeric id of Ann's first calendar, which the select call takes, from the
  // loaded status.
  const std::int64_t ann = (*device.store->google().status())["accounts"][0]["calendars"][0]["id"];
  ASSERT_EQ(device.call("loadGoogleSettings"), "");
  ASSERT_EQ(device.call("selectGoogleCalendar", {{"id", ann}, {"selected", false}}), "");
  // The deselection must show both in the card and in the cached status.
  EXPECT_EQ(device.store->google().card()["status"]["accounts"][0]["calendars"][0]["selected"], false);
  EXPECT_EQ((*device.store->google().load_cached_status(device.owner()))["accounts"][0]["calendars"][0]["selected"],
            false);

  server_->stop();
  ASSERT_EQ(device.call("loadGoogle", range()), "");  // the status from the cache, the events from the cache
  // Lunch is still cached for this week, but its calendar is no longer selected, so nothing is
  // shown.
  EXPECT_TRUE(device.shown_titles().empty());
  EXPECT_EQ(device.store->google().error(), std::nullopt);
}

TEST_F(GoogleCalendarServerTest, LoadingAWeekReplacesOnlyThatWeeksCachedEvents) {
  Device device(server_->port(), device_dir_);
  device.sign_in("ann@wendrix.example");
  connect(device);
  ASSERT_EQ(device.call("loadGoogle", range()), "");
  ASSERT_EQ(device.call("loadGoogleEvents", range(kWeekEnd, kNextWeekEnd)), "");
  EXPECT_EQ(device.shown_titles(), (std::vector<std::string>{"Later"}));

  // Lunch moves to the next week on Google: this week's row goes, next week's stays.
  json answer;
  // Update and delete take the cached row's numeric id, not Google's "e1".
  const std::int64_t lunch = device.store->google().load_cached_events(device.owner(), kWeekStart, kWeekEnd)[0]["id"];
  ASSERT_EQ(device.call("updateGoogleEvent",
                        {{"id", lunch}, {"start", "2027-01-20T12:00:00.000Z"}, {"end", "2027-01-20T13:00:00.000Z"}},
                        &answer),
            "");
  EXPECT_EQ(answer["start"], "2027-01-20T12:00:00.000Z");
  // After the move, next week's cache holds Later and the moved Lunch. This week's old row stays
  // until this week is loaded again.
  EXPECT_EQ(device.store->google().load_cached_events(device.owner(), kWeekEnd, kNextWeekEnd).size(), 2u);
  ASSERT_EQ(device.call("loadGoogleEvents", range()), "");
  // Reloading this week replaces only its own rows: Lunch leaves it, and next week keeps both
  // events.
  EXPECT_TRUE(device.shown_titles().empty());
  EXPECT_TRUE(device.store->google().load_cached_events(device.owner(), kWeekStart, kWeekEnd).empty());
  EXPECT_EQ(device.store->google().load_cached_events(device.owner(), kWeekEnd, kNextWeekEnd).size(), 2u);

  // Deleting removes the event both from the cache and from the fake Google.
  ASSERT_EQ(device.call("deleteGoogleEvent", {{"id", lunch}}), "");
  EXPECT_EQ(device.store->google().load_cached_events(device.owner(), kWeekEnd, kNextWeekEnd).size(), 1u);
  EXPECT_EQ(google_.event("ann@example.com", "e1"), nullptr);
}

TEST_F(GoogleCalendarServerTest, TheSettingsCardRefreshesDisconnectsAndReportsFailures) {
  Device device(server_->port(), device_dir_);
  device.sign_in("ann@wendrix.example");
  connect(device);
  google_.add_calendar({{"id", "new@example.com"}, {"summary", "New"}, {"accessRole", "owner"}});
  // A calendar added at Google after connecting appears with the forced refresh, which brings the
  // count to three.
  ASSERT_EQ(device.call("loadGoogleSettings", {{"forced", true}}), "");
  const json card = device.store->google().card();
  EXPECT_EQ(card["refreshing"], false);
  EXPECT_EQ(card["error"], nullptr);
  ASSERT_EQ(card["status"]["accounts"][0]["calendars"].size(), 3u);

  // The next revoke fails with 503. The first disconnect therefore keeps the account and puts the
  // message in the card, and the second succeeds and clears it.
  google_.fail_next(FakeGoogle::Endpoint::kRevoke, 503, "");
  const std::int64_t account = card["status"]["accounts"][0]["id"];
  ASSERT_EQ(device.call("disconnectGoogle", {{"id", account}}), "");
  EXPECT_EQ(device.store->google().card()["error"], "Google is not answering; try again later");
  EXPECT_EQ(device.store->google().card()["status"]["accounts"].size(), 1u);
  ASSERT_EQ(device.call("disconnectGoogle", {{"id", account}}), "");
  EXPECT_EQ(device.store->google().card()["error"], nullptr);
  EXPECT_TRUE(device.store->google().card()["status"]["accounts"].empty());
}

TEST_F(GoogleCalendarServerTest, TwoUsersOnOneMachineKeepSeparateCaches) {
  Device device(server_->port(), device_dir_);
  device.sign_in("ann@wendrix.example");
  connect(device);
  ASSERT_EQ(device.call("loadGoogle", range()), "");
  const std::string ann = device.owner();
  // After logout and drain, fetchGoogleStatus fails with "Sign in to Wendrix first", while
  // loadGoogle returns normally and leaves the status empty.
  ASSERT_EQ(device.call("logout"), "");
  device.drain();
  EXPECT_EQ(device.call("fetchGoogleStatus"), "Sign in to Wendrix first");
  ASSERT_EQ(device.call("loadGoogle", range()), "");
  EXPECT_FALSE(device.store->google().status());

  // Bob has no Google account connected, so his status lists none and his cache is empty. Ann's
  // cached week stays under her owner key.
  device.sign_in("bob@wendrix.example");
  ASSERT_EQ(device.call("loadGoogle", range()), "");
  EXPECT_TRUE((*device.store->google().status())["accounts"].empty());
  EXPECT_TRUE(device.shown_titles().empty());
  EXPECT_EQ(device.store->google().load_cached_events(ann, kWeekStart, kWeekEnd).size(), 1u);
  EXPECT_TRUE(device.store->google().load_cached_events(device.owner(), kWeekStart, kWeekEnd).empty());
}

TEST_F(GoogleCalendarServerTest, ColourMapsAndUploadMarksAreKeptPerOwnerAcrossStarts) {
  Device device(server_->port(), device_dir_);
  // Before sign-in the maps load as null. The save that follows does not reach Ann, who starts
  // with empty maps.
  EXPECT_TRUE(device.call_now("loadCalendarColors").is_null());
  device.call_now("saveCalendarColors", {{"calendars", {{"1", "#3b6ea8"}}}, {"events", json::object()}});

  device.sign_in("ann@wendrix.example");
  const std::string ann = device.owner();
  EXPECT_EQ(device.call_now("loadCalendarColors"),
            (json{{"owner", ann}, {"calendars", json::object()}, {"events", json::object()},
                  {"calendarsUploaded", false}, {"eventsUploaded", false}}));
  const json maps = {{"calendars", {{"7", "#8e3b67"}}}, {"events", {{"g-1", "#c4a035"}}}};
  device.call_now("saveCalendarColors", maps);
  device.call_now("markCalendarColorsUploaded", {{"kind", "calendars"}});
  // An unknown kind such as "tasks" throws.
  EXPECT_THROW(device.call_now("markCalendarColorsUploaded", {{"kind", "tasks"}}), std::exception);

  // Kept for the next start of the same user; the rows and marks are the owner's own.
  device.reopen();
  const json loaded = device.call_now("loadCalendarColors");
  EXPECT_EQ(loaded["calendars"], maps["calendars"]);
  EXPECT_EQ(loaded["events"], maps["events"]);
  EXPECT_TRUE(loaded["calendarsUploaded"]);
  EXPECT_FALSE(loaded["eventsUploaded"]);
  // The calendars mark is kept in the database meta under a key for each owner, as the JSON text
  // of the string "1".
  EXPECT_EQ(device.db->get_meta("calendar-colors-migrated-calendars:" + ann), json("1").dump());

  ASSERT_EQ(device.call("logout"), "");
  device.drain();
  device.sign_in("bob@wendrix.example");
  // Bob sees an owner other than Ann, empty maps and no marks.
  const json bob = device.call_now("loadCalendarColors");
  EXPECT_NE(bob["owner"], ann);
  EXPECT_EQ(bob["calendars"], json::object());
  EXPECT_FALSE(bob["calendarsUploaded"]);

  // A row that is not JSON reads as empty maps.
  device.db->put_calendar_colors(device.owner(), "not json");
  EXPECT_EQ(device.call_now("loadCalendarColors")["events"], json::object());
}

}  // namespace
}  // namespace wendrix
