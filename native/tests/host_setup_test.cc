/*
 * Checks run_setup and the host's handlers against the fake platform. It covers the order of setup
 * calls and the two overlay windows they leave behind, where the notch goes on the primary
 * display, how one failing step cuts setup short, and what still works with no display at all.
 * Each test drives `host` through the fixture. It then reads what the fake recorded: its calls,
 * windows, events and lock violations.
 */
#include "native/host/setup.h"

#include <gtest/gtest.h>

#include "native/host/command_table.h"
#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

using HostSetUp = HostTest;

TEST_F(HostSetUp, RunsItsStepsInOrderAndLeavesTwoHiddenOverlays) {
  const auto s = run_setup(host);
  ASSERT_TRUE(s.ok()) << s.failure_text();
  // The two overlays are each created, styled and placed before the click monitor and the tray.
  // The main window is ordered out and destroyed only after them, so it is the last thing setup
  // touches.
  EXPECT_TRUE(called_in_order({"register_global_shortcut", "create_window notch", "set_overlay_style notch",
                               "set_top_left notch 260,900", "create_window quick-task",
                               "set_overlay_style quick-task", "set_top_left quick-task 360,828",
                               "install_outside_click_monitor", "install_tray_icon", "order_out main",
                               "destroy_window main"}));
  EXPECT_TRUE(fake.accessory);
  ASSERT_EQ(fake.windows.size(), 2u);
  EXPECT_FALSE(fake.window("notch").visible);
  EXPECT_FALSE(fake.window("quick-task").visible);
  EXPECT_EQ(fake.outside_click_monitors, 1);
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(HostSetUp, TheOverlaysAreCreatedAsBorderlessTransparentWindowsOnEveryWorkspace) {
  ASSERT_TRUE(run_setup(host).ok());
  const WindowConfig& notch = fake.window("notch").config;
  EXPECT_EQ(notch.page, "index.html?surface=notch");
  EXPECT_EQ(notch.title, "Wendrix");
  EXPECT_EQ(notch.width, 920);
  EXPECT_EQ(notch.height, 650);
  // The notch gets its position in its creation config. The quick-task bar is created without one
  // and only placed afterwards by set_top_left, which the call order above records.
  EXPECT_EQ(notch.top_left, (Point{260, 900}));

  const WindowConfig& bar = fake.window("quick-task").config;
  EXPECT_EQ(bar.page, "index.html?surface=quick-task");
  EXPECT_EQ(bar.title, "Quick task");
  EXPECT_EQ(bar.width, 720);
  EXPECT_EQ(bar.height, 80);
  EXPECT_EQ(bar.top_left, std::nullopt);

  for (const WindowConfig* config : {&notch, &bar}) {
    EXPECT_FALSE(config->visible) << config->label;
    EXPECT_FALSE(config->decorations) << config->label;
    EXPECT_TRUE(config->transparent) << config->label;
    EXPECT_TRUE(config->always_on_top) << config->label;
    EXPECT_TRUE(config->all_workspaces) << config->label;
  }
}

// Width 920 on a display at x 1920 that is 2560 wide leaves (2560 - 920) / 2 = 820 on each side,
// so x is 1920 + 820. The y value is the display's y of 0 plus its height of 1440.
TEST_F(HostSetUp, TheNotchIsCreatedAtTheTopCentreOfThePrimaryDisplay) {
  fake.display = std::optional<Rect>(Rect{1920, 0, 2560, 1440});
  ASSERT_TRUE(run_setup(host).ok());
  EXPECT_EQ(fake.window("notch").config.top_left, (Point{1920 + 820, 1440}));
}

// Each case builds its own FakePlatform with a main window, so a forced failure never leaks into
// the fixture's fake or into the next case. The accessory and display cases end on
// register_global_shortcut because those steps leave no recorded call of their own.
TEST_F(HostSetUp, AFailingStepEndsSetUpWithItsText) {
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    const char* failure;
    const char* last_call;  // the failing step's call; nothing after it ran
  } cases[] = {
      {"shortcut refused", [](FakePlatform& f) { f.shortcut_failure = "Alt+Space is taken"; }, "Alt+Space is taken",
       "register_global_shortcut"},
      {"no accessory", [](FakePlatform& f) { f.accessory_failure = "policy refused"; }, "policy refused",
       "register_global_shortcut"},
      {"display query", [](FakePlatform& f) { f.display = Result<std::optional<Rect>>::failure("no X server"); },
       "no X server", "register_global_shortcut"},
      {"notch panel", [](FakePlatform& f) { f.create_failures["notch"] = "no web view"; }, "no web view",
       "create_window notch"},
      {"quick-task bar", [](FakePlatform& f) { f.create_failures["quick-task"] = "no web view"; }, "no web view",
       "create_window quick-task"},
      {"tray", [](FakePlatform& f) { f.tray_failure = "no status area"; }, "no status area", "install_tray_icon"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.configuration_dir = temp.path() / "config";
    WindowConfig main;
    main.label = "main";
    platform.add_window(main);
    c.arrange(platform);
    Host h(platform);
    const auto s = run_setup(h);
    // A failed setup must carry the failing step's own text, not a generic message.
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.failure_text(), c.failure) << c.name;
    ASSERT_FALSE(platform.calls.empty()) << c.name;
    EXPECT_EQ(platform.calls.back(), c.last_call) << c.name;
    EXPECT_TRUE(platform.has_window("main")) << c.name;  // step 4 never ran
  }
}

// A display query that succeeds with no display is not a failure. Setup finishes, the main window
// is still destroyed, and the overlays, tray and click monitor are skipped. The shortcut handler
// is still installed.
TEST_F(HostSetUp, WithoutAPrimaryDisplayItRunsWithoutOverlaysOrTray) {
  fake.display = std::optional<Rect>();
  ASSERT_TRUE(run_setup(host).ok());
  EXPECT_TRUE(fake.windows.empty());  // the main window is gone too
  EXPECT_FALSE(fake.tray.has_value());
  EXPECT_EQ(fake.outside_click_monitors, 0);
  ASSERT_TRUE(fake.shortcut_handler);

  const struct {
    const char* command;
    nlohmann::json args;
    const char* failure;
  } cases[] = {
      {"show_notch", nlohmann::json::object(), "notch window unavailable"},
      {"hide_notch", nlohmann::json::object(), "notch window unavailable"},
      {"hide_quick_task", nlohmann::json::object(), "quick task window unavailable"},
      {"queue_quick_task", {{"title", "Buy milk"}}, "notch window unavailable"},
  };
  for (const auto& c : cases) {
    const auto outcome = command(c.command, c.args);
    EXPECT_FALSE(outcome.ok) << c.command;
    EXPECT_EQ(outcome.failure, c.failure) << c.command;
  }
  // Calls recorded so far are cleared, so the check below sees only what the two shortcut presses
  // did. Neither action touches the platform without windows.
  forget();
  for (const auto action : {ShortcutAction::quick_task, ShortcutAction::toggle_window}) {
    host.state.shortcut_action.set(action);
    fake.press_shortcut();
  }
  EXPECT_TRUE(fake.calls.empty());
}

// Once main is destroyed ahead of time, configure_main_window must make no platform call at all.
TEST_F(HostSetUp, WithoutAMainWindowTheLastStepDoesNothing) {
  ASSERT_TRUE(fake.destroy_window("main").ok());
  forget();
  configure_main_window(host);
  EXPECT_TRUE(fake.calls.empty());
}

// A reopen request shows the panel without making it key, yet still emits notch-open.
TEST_F(HostSetUp, AReopenRequestShowsThePanelWithoutFocus) {
  set_up_host();
  on_reopen_request(host);
  EXPECT_TRUE(fake.window("notch").visible);
  EXPECT_FALSE(fake.window("notch").key);
  EXPECT_EQ(fake.event_names(), (std::vector<std::string>{"notch-open"}));
}

TEST_F(HostSetUp, TheLockWatchNoticesAWindowTouchedUnderAStateLock) {
  set_up_host();
  // Touching a window from inside the state lock's `with` callback is recorded by the fake as a
  // violation, with the call text.
  host.state.last_notch_opening.with([&](auto&) { fake.set_alpha("notch", 1); });
  EXPECT_EQ(fake.lock_violations, (std::vector<std::string>{"set_alpha notch 1"}));
  fake.lock_violations.clear();  // the watch works; let TearDown pass
}

}  // namespace
}  // namespace wendrix::host
