// A desktop host over the fake platform, with a throw-away configuration
// directory, for the host_*_test.cc files.
//
// Every test also checks the host's locking rule: no state mutex is held
// while a window is touched, an event emitted or work posted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "native/host/command_table.h"
#include "native/host/host.h"
#include "native/host/setup.h"
#include "native/host/testing/fake_platform.h"

namespace wendrix::host {

inline void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

class HostTempDir {
 public:
  HostTempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("wendrix-host-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~HostTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    fake.configuration_dir = temp.path() / "config" / "app.wendrix.client";
    fake.locks_held = [this] { return host.state.any_held(); };
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Wendrix";
    main.width = 1180;
    main.height = 780;
    fake.add_window(main);
  }

  void TearDown() override {
    EXPECT_TRUE(fake.lock_violations.empty()) << "touched under a state lock: " << fake.lock_violations.front();
  }

  // Runs the real set-up, then forgets what it recorded.
  void set_up_host() {
    const auto s = run_setup(host);
    ASSERT_TRUE(s.ok()) << s.failure_text();
    forget();
  }

  void forget() {
    fake.calls.clear();
    fake.events.clear();
    fake.scripts.clear();
  }

  // `expected` appears in fake.calls in this order, other calls between allowed.
  ::testing::AssertionResult called_in_order(std::initializer_list<std::string> expected) const {
    auto it = fake.calls.begin();
    for (const auto& want : expected) {
      it = std::find(it, fake.calls.end(), want);
      if (it == fake.calls.end()) return ::testing::AssertionFailure() << "missing or out of order: " << want;
      ++it;
    }
    return ::testing::AssertionSuccess();
  }

  // Runs the command through the command table; the answer it gave before
  // returning (a failed test when it gave none).
  CallOutcome command(std::string_view name, const nlohmann::json& args) {
    std::optional<CallOutcome> answer;
    dispatch(host, name, args, [&answer](CallOutcome outcome) { answer = std::move(outcome); });
    EXPECT_TRUE(answer.has_value()) << name << " did not answer before it returned";
    return answer.value_or(CallOutcome::failed("no answer"));
  }

  bool called(const std::string& line) const {
    return std::find(fake.calls.begin(), fake.calls.end(), line) != fake.calls.end();
  }

  HostTempDir temp;
  FakePlatform fake;
  Host host{fake};
};

}  // namespace wendrix::host
