// `wendrix serve` follows the machine's network as GLib's monitor reports it:
// the real binary in a network namespace of its own, whose default route the
// test adds and removes. Needs the right to make namespaces (root); skipped
// without it.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "core/tests/store_fixture.h"
#include "native/tests/serve_process.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a thread that has joined the network namespace of `pid`.
void in_namespace_of(pid_t pid, const std::function<void()>& work) {
  std::thread([&] {
    const int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ns, 0);
    ASSERT_EQ(setns(ns, CLONE_NEWNET), 0);
    close(ns);
    work();
  }).join();
}

class ServeNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no right to make a network namespace";
    // A namespace with loopback up and no default route: no network.
    serve = std::make_unique<testing::ServeProcess>(
        dir.path(), std::map<std::string, std::string>{},
        std::vector<std::string>{"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""});
    ASSERT_NE(serve->port(), 0);
  }
  void route(const char* change) {
    const std::string command =
        "nsenter -t " + std::to_string(serve->pid()) + " -n ip route " + change + " default dev lo";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  nlohmann::json request(const std::string& method, const std::string& path) {
    nlohmann::json answer;
    in_namespace_of(serve->pid(), [&] {
      httplib::Client c(serve->host(), serve->port());
      const httplib::Headers token{{"X-Wendrix-Token", serve->token()}};
      auto res = method == "POST" ? c.Post(path, token, "{}", "application/json") : c.Get(path, token);
      if (res) answer = nlohmann::json::parse(res->body);
    });
    return answer;
  }
  // Waits up to `limit` for the served syncState to become `state`.
  bool sync_state_becomes(const std::string& state, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (request("GET", "/api/state")["syncState"] == state) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  testing::TempDir dir;
  std::unique_ptr<testing::ServeProcess> serve;
};

TEST_F(ServeNetworkTest, LosingTheNetworkIsOfflineAtOnceAndGettingItBackSyncs) {
  ASSERT_EQ(request("POST", "/api/call/syncNow"), nlohmann::json({{"result", nullptr}}));
  EXPECT_EQ(request("GET", "/api/state")["syncState"], "offline");

  // Back: a sync is asked for by itself (signed out, it ends "idle").
  route("add");
  EXPECT_TRUE(sync_state_becomes("idle"));

  // Gone: "offline" without anything being asked.
  route("del");
  EXPECT_TRUE(sync_state_becomes("offline"));
  route("add");
  EXPECT_TRUE(sync_state_becomes("idle"));
}

}  // namespace
}  // namespace wendrix
