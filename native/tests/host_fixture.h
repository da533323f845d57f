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
#include <sstream>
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

// What the user sees, as a timeline: a line each time the screen changes and
// a line for each event the pages get and each script run in one, in the
// order they happened. A screen line names the shown windows front-most
// first: "notch at 260,900 key, other" (or "<label> elsewhere" when shown on
// another workspace; " alpha A" when not opaque; " unstyled" for an overlay
// without the overlay style), then "; keys held for <label>" while typing is
// kept for a window; "nothing shown" when no window shows.
class ScreenLog {
 public:
  explicit ScreenLog(FakePlatform& fake) : fake_(fake) {
    fake_.before_call = [this] { note(); };
  }
  ScreenLog(const ScreenLog&) = delete;
  ScreenLog& operator=(const ScreenLog&) = delete;
  ~ScreenLog() { fake_.before_call = nullptr; }

  // Starts a new timeline with what shows now.
  void start() {
    lines_.clear();
    last_screen_.clear();
    events_ = fake_.events.size();
    scripts_ = fake_.scripts.size();
    note();
  }

  std::vector<std::string> timeline() {
    note();
    return lines_;
  }

  std::string now() const {
    std::vector<std::pair<std::uint64_t, std::string>> shown;
    for (const auto& [label, w] : fake_.windows) {
      if (!w.visible) continue;
      std::ostringstream line;
      line << label;
      if (!w.on_active_workspace) {
        line << " elsewhere";
      } else if (w.top_left) {
        line << " at " << w.top_left->x << "," << w.top_left->y;
      }
      if (w.key) line << " key";
      if (w.alpha != 1.0) line << " alpha " << w.alpha;
      if ((label == kNotchWindow || label == kQuickTaskWindow) && !has_overlay_style(w)) line << " unstyled";
      shown.emplace_back(w.raised, line.str());
    }
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string out;
    for (const auto& [raised, line] : shown) out += (out.empty() ? "" : ", ") + line;
    if (out.empty()) out = "nothing shown";
    if (fake_.keys_held_for) out += "; keys held for " + *fake_.keys_held_for;
    return out;
  }

 private:
  static bool has_overlay_style(const FakeWindow& w) {
    return w.style && w.style->level == WindowLevel::above_all && !w.style->opaque && !w.style->shadow &&
           !w.style->hides_when_inactive && !w.style->ignores_mouse && !w.style->animated;
  }

  void note() {
    // A test may clear what the fake recorded.
    events_ = std::min(events_, fake_.events.size());
    scripts_ = std::min(scripts_, fake_.scripts.size());
    for (; events_ < fake_.events.size(); ++events_) {
      const auto& e = fake_.events[events_];
      lines_.push_back("event " + e.name + (e.payload.is_null() ? "" : " " + e.payload.dump()));
    }
    for (; scripts_ < fake_.scripts.size(); ++scripts_) lines_.push_back("script in " + fake_.scripts[scripts_].first);
    auto screen = now();
    if (screen != last_screen_) {
      lines_.push_back(screen);
      last_screen_ = std::move(screen);
    }
  }

  FakePlatform& fake_;
  std::vector<std::string> lines_;
  std::string last_screen_;
  std::size_t events_ = 0;
  std::size_t scripts_ = 0;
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
    screen.start();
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
  ScreenLog screen{fake};
  Host host{fake};
};

}  // namespace wendrix::host
