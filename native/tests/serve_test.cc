// Black-box tests of `wendrix serve`: the real binary on loopback, reached
// with an HTTP client as a browser would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

// Starts `wendrix serve --port 0` and reads the address it prints.
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& data_dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(WENDRIX_BINARY, WENDRIX_BINARY, "serve", "--port", "0", "--data-dir", data_dir.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[512] = {};
    if (in && std::fgets(line, sizeof line, in)) {
      std::smatch m;
      const std::string text(line);
      if (std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))"))) {
        port_ = std::stoi(m[1]);
        token_ = m[2];
      }
    }
    if (in) std::fclose(in);
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(serve.port(), 0); }
  httplib::Client client() { return httplib::Client("127.0.0.1", serve.port()); }
  httplib::Headers with_token() { return {{"X-Wendrix-Token", serve.token()}}; }

  testing::TempDir dir;
  ServeProcess serve{dir.path() / "data"};
};

TEST_F(ServeTest, CallsWithTheTokenReachTheStore) {
  auto c = client();
  auto created = c.Post("/api/call/createInboxTask", with_token(), R"({"title":"From the browser"})", "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  const auto id = nlohmann::json::parse(created->body)["result"]["id"];
  auto state = c.Get("/api/state", with_token());
  ASSERT_TRUE(state);
  const auto tasks = nlohmann::json::parse(state->body)["tasks"];
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["id"], id);
}

TEST_F(ServeTest, RequestsWithoutTheTokenOrFromAnotherSiteAreRefused) {
  auto c = client();
  const struct {
    const char* name;
    httplib::Headers headers;
  } cases[] = {
      {"no token", {}},
      {"wrong token", {{"X-Wendrix-Token", "guess"}}},
      {"foreign origin", {{"X-Wendrix-Token", serve.token()}, {"Origin", "https://evil.example"}}},
  };
  for (const auto& k : cases) {
    auto res = c.Post("/api/call/createInboxTask", k.headers, R"({"title":"Injected"})", "application/json");
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, 403) << k.name;
  }
  auto state = c.Get("/api/state", with_token());
  EXPECT_TRUE(nlohmann::json::parse(state->body)["tasks"].empty());
}

TEST_F(ServeTest, OpeningThePrintedAddressGrantsACookieForThePage) {
  auto c = client();
  auto page = c.Get("/?token=" + serve.token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const auto cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  auto state = c.Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
}

TEST_F(ServeTest, BadCallsAreRefusedWithTheirReason) {
  auto c = client();
  const struct {
    const char* path;
    const char* body;
    const char* error;
  } cases[] = {
      {"/api/call/createInboxTask", "{oops", "The arguments are not valid JSON"},
      {"/api/call/formatDisk", "{}", "Unknown operation: formatDisk"},
      {"/api/call/createInboxTask", R"({"title":1})", "Invalid argument 'title' for createInboxTask: expected text"},
  };
  for (const auto& k : cases) {
    auto res = c.Post(k.path, with_token(), k.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], k.error);
  }
}

}  // namespace
}  // namespace wendrix
