// The calendar bridge through the real wendrix-server binary: Google's configuration from
// options and the environment, the browser's return to /api/google/callback/, the calls the
// client makes, and the development server's demo provider.
#include <gtest/gtest.h>

#include <httplib.h>

#include "fake_google.h"
#include "http_client.h"
#include "server_process.h"
#include "test_database.h"
#include "test_support.h"

namespace wendrix::server::testing {
namespace {

using nlohmann::json;

// Returns the raw text after "state=" up to the next '&' or the end, without URL-decoding:
// "…?state=abc&x=1" gives "abc", and a URL with no state gives "".
std::string state_of(const std::string& url) {
  const auto at = url.find("state=");
  if (at == std::string::npos) return "";
  const auto end = url.find('&', at);
  return url.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

class ServerGoogleHttpTest : public ::testing::Test {
 protected:
  std::vector<std::string> google_args() const {
    // Every Google endpoint points at the fake; the client secret goes through the environment
    // instead, as the tests pass it.
    const GoogleConfig c = google_.config();
    return {"--dev",
            "--db",
            dir_.file("server.db"),
            "--google-client-id",
            c.client_id,
            "--google-redirect-url",
            c.redirect_url,
            "--google-auth-url",
            c.auth_url,
            "--google-token-url",
            c.token_url,
            "--google-revoke-url",
            c.revoke_url,
            "--google-api-url",
            c.api_url};
  }

  TempDir dir_;
  FakeGoogle google_;
};

TEST_F(ServerGoogleHttpTest, ConnectsThroughTheBrowsersReturnAndServesCalendarsAndEvents) {
  google_.add_calendar({{"id", "ann@example.com"}, {"summary", "Ann"}, {"primary", true}, {"accessRole", "owner"}});
  google_.add_event("ann@example.com", {{"id", "e1"}, {"summary", "Lunch"},
                                        {"start", {{"dateTime", "2027-01-11T12:00:00Z"}}},
                                        {"end", {{"dateTime", "2027-01-11T13:00:00Z"}}}});
  // The secret comes from WENDRIX_GOOGLE_CLIENT_SECRET, not from the command line.
  ServerProcess server(google_args(), {{"WENDRIX_GOOGLE_CLIENT_SECRET", google_.config().client_secret}});
  ASSERT_NE(server.port(), 0) << server.stderr_text();
  HttpClient http(server.port());
  const std::string token = sign_in(http, "ann@wendrix.example").value("token", "");
  ASSERT_FALSE(token.empty());

  const Answer connected = http.post("/api/google/connect/", json::object(), token);
  ASSERT_EQ(connected.status, 200) << connected.body.dump();
  const std::string url = connected.body["authorization_url"];
  // The authorization URL must target the fake's auth URL and carry a query.
  EXPECT_TRUE(url.starts_with(google_.config().auth_url + "?")) << url;

  // Google sends the browser back with the code: a page, no token needed.
  httplib::Client browser("127.0.0.1", server.port());
  // Builds the return Google would send: the state from the authorization URL and a code the fake
  // will accept.
  const std::string back = "/api/google/callback/?state=" + state_of(url) + "&code=" + google_.issue_code();
  auto page = browser.Get(back);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200) << page->body;
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page->body.find("Google calendars connected"), std::string::npos);
  // The same return again is refused.
  page = browser.Get(back);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 400);

  const Answer status = http.get("/api/google/status/", token);
  ASSERT_EQ(status.status, 200);
  ASSERT_EQ(status.body["accounts"].size(), 1u);
  const json calendar = status.body["accounts"][0]["calendars"][0];
  // A newly connected calendar starts selected.
  EXPECT_EQ(calendar["selected"], true);

  // dump() writes the id as JSON text into the path.
  const Answer unselected = http.call("PATCH", "/api/google/calendars/" + calendar["id"].dump() + "/",
                                      R"({"selected":false})", token);
  ASSERT_EQ(unselected.status, 200) << unselected.body.dump();
  EXPECT_EQ(unselected.body["selected"], false);
  // Reselects the calendar so its events are listed below; the answer is not checked.
  http.call("PATCH", "/api/google/calendars/" + calendar["id"].dump() + "/", R"({"selected":true})", token);

  const Answer events =
      http.get("/api/google/events/?time_min=2027-01-11T00%3A00%3A00.000Z&time_max=2027-01-18T00%3A00%3A00.000Z", token);
  ASSERT_EQ(events.status, 200) << events.body.dump();
  ASSERT_EQ(events.body["events"].size(), 1u);
  const json event = events.body["events"][0];
  EXPECT_EQ(event["title"], "Lunch");

  const Answer moved = http.call("PATCH", "/api/google/events/" + event["id"].dump() + "/",
                                 R"({"start":"2027-01-11T13:00:00.000Z","end":"2027-01-11T14:00:00.000Z"})", token);
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_EQ(moved.body["start"], "2027-01-11T13:00:00.000Z");
  // The move must reach the fake's stored event, not only the answer.
  EXPECT_EQ(google_.event("ann@example.com", "e1")["start"]["dateTime"], "2027-01-11T13:00:00.000Z");

  // Another user sees none of it.
  const std::string bob = sign_in(http, "bob@wendrix.example").value("token", "");
  EXPECT_EQ(http.get("/api/google/status/", bob).body["accounts"].size(), 0u);
  // Another user's event answers 404, so the server does not reveal that it exists.
  EXPECT_EQ(http.call("DELETE", "/api/google/events/" + event["id"].dump() + "/", "", bob).status, 404);

  const Answer gone = http.call("DELETE", "/api/google/accounts/" + status.body["accounts"][0]["id"].dump() + "/",
                                "", token);
  EXPECT_EQ(gone.status, 200);
  // Removing the account must revoke its refresh tokens at the fake.
  EXPECT_TRUE(google_.live_refresh_tokens().empty());

  // Tokens reach neither an answer nor the server's output.
  server.stop();
  const std::string said = server.stdout_text() + server.stderr_text() + status.body.dump() + events.body.dump();
  // Every token the fake issued is searched for in output and answers.
  for (const std::string& t : google_.issued_tokens()) EXPECT_EQ(said.find(t), std::string::npos) << t;
}

TEST_F(ServerGoogleHttpTest, TheDevelopmentServerServesTheDemoConnectionPageItself) {
  // Development mode with no Google options uses the built-in demo provider.
  ServerProcess server({"--dev", "--db", dir_.file("server.db")});
  ASSERT_NE(server.port(), 0) << server.stderr_text();
  HttpClient http(server.port());
  const std::string token = sign_in(http, "ann@wendrix.example").value("token", "");
  const Answer connected = http.post("/api/google/connect/", json::object(), token);
  ASSERT_EQ(connected.status, 200);
  const std::string url = connected.body["authorization_url"];
  const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
  // The authorization URL points back at this server's demo page, not at Google.
  ASSERT_TRUE(url.starts_with(own + "/api/google/demo/?state=")) << url;

  httplib::Client browser("127.0.0.1", server.port());
  // The client already targets the server, so only the path and query after the origin are
  // requested.
  const auto page = browser.Get(url.substr(own.size()));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Demo calendars connected"), std::string::npos);
  const Answer status = http.get("/api/google/status/", token);
  ASSERT_EQ(status.body["accounts"].size(), 1u);
  EXPECT_EQ(status.body["accounts"][0]["email"], "Demo calendars (not Google)");
  // The demo provider offers three calendars.
  EXPECT_EQ(status.body["accounts"][0]["calendars"].size(), 3u);
}

TEST_F(ServerGoogleHttpTest, WithoutDevelopmentModeOrGoogleNothingConnects) {
  ServerProcess server({"--db", dir_.file("server.db")});
  ASSERT_NE(server.port(), 0) << server.stderr_text();
  httplib::Client browser("127.0.0.1", server.port());
  // Without --dev the demo page does not exist, even with a state given.
  const auto page = browser.Get("/api/google/demo/?state=x");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
}

TEST_F(ServerGoogleHttpTest, AnIncompleteGoogleConfigurationStopsTheStart) {
  // A client id alone, with no redirect URL or secret, must stop the start; port 0 shows no
  // listener.
  ServerProcess server({"--db", dir_.file("server.db"), "--google-client-id", "id-only"});
  EXPECT_EQ(server.port(), 0);
  EXPECT_NE(server.stderr_text().find("Google calendars need --google-client-id, --google-redirect-url and the "
                                      "client secret"),
            std::string::npos)
      << server.stderr_text();
}

}  // namespace
}  // namespace wendrix::server::testing
