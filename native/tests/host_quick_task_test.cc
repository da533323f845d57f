/*
 * Tests the global shortcut and the quick-task bar: what set-up registers, what a press does in
 * quick-task mode and in toggle mode, posting from off the main thread, and the queue_quick_task
 * and hide_quick_task commands. The shortcut action is stored in the host with
 * store_shortcut_action and read by the handler on each press; a press goes through the fake's
 * shortcut handler, whose steps are recorded on the screen timeline. In quick-task mode each press
 * emits notch-close and hides the panel, holds keys for the bar, places it under the pointer,
 * makes it key, then announces and runs its page script. Toggle mode instead hides the bar
 * silently and opens or closes the panel through the open gate.
 */
#include "native/host/quick_task.h"

#include <gtest/gtest.h>

#include <vector>

#include "native/host/command_table.h"
#include "native/host/global_shortcut.h"
#include "native/host/notch_panel.h"
#include "native/host/shortcut_action.h"
#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

using std::chrono::milliseconds;

class HostQuickTask : public HostTest {
 protected:
  void SetUp() override { set_up_host(); }
  FakeWindow& panel() { return fake.window("notch"); }
  FakeWindow& bar() { return fake.window("quick-task"); }
  // Changes the mode that the next shortcut press uses.
  void use(ShortcutAction action) { store_shortcut_action(host, action); }

  // Whether the bar is revealed again after the page's first frames: left
  // transparent, it is opaque again 34 ms later.
  bool revealed_after_first_frames() {
    // Mirrors the panel probe: the bar is made transparent, 34 ms pass, and its alpha is read,
    // then reset so later screen lines stay clean.
    bar().alpha = 0;
    fake.advance(milliseconds(34));
    const bool revealed = bar().alpha == 1;
    bar().alpha = 1;
    return revealed;
  }
};

TEST_F(HostQuickTask, TheShortcutIsAltSpaceAndItsReleaseDoesNothing) {
  ASSERT_TRUE(fake.registered_shortcut.has_value());
  Shortcut alt_space;
  alt_space.alt = true;
  alt_space.key = "space";
  EXPECT_EQ(*fake.registered_shortcut, alt_space);

  // A press would hide the panel in either mode.
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  // A release must change nothing in either mode: the timeline keeps only its starting line.
  for (const auto action : {ShortcutAction::quick_task, ShortcutAction::toggle_window}) {
    use(action);
    forget();
    fake.shortcut_handler(ShortcutState::released);
    EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"notch at 260,900 key"}));
  }
}

TEST_F(HostQuickTask, APressHidesThePanelThenShowsTheBarPlacedAndOpaqueWithTypingKeptForIt) {
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  // The added screen gives the bar x = 1440 + (1920 - 720) / 2 = 2040 and y = 1080 - 72 = 1008.
  fake.screen_frames.push_back(Rect{1440, 0, 1920, 1080});
  fake.pointer = {2000, 500};
  bar().alpha = 0;      // left transparent, as a fade leaves it
  bar().style.reset();  // a window manager forgets a hidden window's state
  forget();
  fake.press_shortcut();
  // Typing is the bar's from the press on; it never shows where it was,
  // see-through or as a plain window; its page hears of it once it has focus.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{
                                   "notch at 260,900 key",
                                   "event notch-close",
                                   "nothing shown",
                                   "nothing shown; keys held for quick-task",
                                   "quick-task at 2040,1008; keys held for quick-task",
                                   "quick-task at 2040,1008 key",
                                   "event quick-task-open",
                                   "script in quick-task",
                               }));
  EXPECT_TRUE(revealed_after_first_frames());
  fake.switch_workspace();
  EXPECT_TRUE(fake.is_on_active_workspace("quick-task")) << "it stays on every workspace";
  ASSERT_EQ(fake.scripts.size(), 1u);
  EXPECT_EQ(fake.scripts[0].second,
            "window.dispatchEvent(new Event('quick-task-open-native')); "
            "document.querySelector('.quick-task-field input')?.focus();");
  // The length check pins the script text exactly, including spacing and punctuation.
  EXPECT_EQ(fake.scripts[0].second.size(), 118u);
}

TEST_F(HostQuickTask, EveryPressShowsTheBarAgainUnderThePointerWithoutGate) {
  fake.press_shortcut();
  fake.pointer = {2000, 500};
  fake.screen_frames.push_back(Rect{1440, 0, 1920, 1080});
  fake.press_shortcut();
  // notch-close is emitted on every press, even with the panel already hidden, and the bar opens
  // again each time with no 280 ms gate.
  EXPECT_EQ(fake.event_names(),
            (std::vector<std::string>{"notch-close", "quick-task-open", "notch-close", "quick-task-open"}));
  EXPECT_EQ(fake.scripts.size(), 2u);
  // The second press moves the bar to the screen under the pointer even though it was already
  // showing.
  EXPECT_EQ(bar().top_left, (Point{1440 + 600, 1080 - 72}));
  EXPECT_TRUE(bar().visible);
}

TEST_F(HostQuickTask, APressHidesAShowingPanel) {
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  fake.press_shortcut();
  EXPECT_FALSE(panel().visible);
  EXPECT_TRUE(bar().key);
}

TEST_F(HostQuickTask, FailuresOfTheEventAndTheScriptAreIgnored) {
  fake.emit_failure = "no page";
  fake.script_failure = "page not loaded";
  forget();
  fake.press_shortcut();
  // Emission and script failures are swallowed, and the bar still ends shown, placed on the
  // primary screen and key.
  EXPECT_EQ(screen.timeline().back(), "quick-task at 360,828 key");
  EXPECT_TRUE(revealed_after_first_frames());
}

TEST_F(HostQuickTask, WithoutTheBarAPressOnlyHidesThePanel) {
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  ASSERT_TRUE(fake.destroy_window("quick-task").ok());
  forget();
  fake.press_shortcut();
  // No keys are kept for a window that will not come.
  EXPECT_EQ(screen.timeline(),
            (std::vector<std::string>{"notch at 260,900 key", "event notch-close", "nothing shown"}));
}

TEST_F(HostQuickTask, OffTheMainThreadTheBarIsPostedAndAFailedPostIsIgnored) {
  fake.on_main_thread = false;
  show_quick_task_above_other_apps(host);
  // Off the main thread, notch-close is emitted immediately, while showing the bar is posted as
  // one task.
  EXPECT_EQ(fake.event_names(), (std::vector<std::string>{"notch-close"}));
  EXPECT_FALSE(bar().visible);
  EXPECT_EQ(fake.run_posted(), 1);
  EXPECT_TRUE(bar().key);
  EXPECT_EQ(fake.count_events("quick-task-open"), 1);

  fake.on_main_thread = false;
  fake.post_failure = "main loop gone";
  ASSERT_TRUE(fake.order_out("quick-task").ok());
  show_quick_task_above_other_apps(host);
  // A failed post is dropped silently: nothing is queued and the bar stays hidden.
  EXPECT_EQ(fake.posted_count(), 0u);
  EXPECT_FALSE(bar().visible);
}

TEST_F(HostQuickTask, ToggleModeOpensAndClosesThePanel) {
  use(ShortcutAction::toggle_window);
  fake.press_shortcut();
  EXPECT_TRUE(panel().visible);
  EXPECT_TRUE(panel().key);
  fake.press_shortcut();
  EXPECT_FALSE(panel().visible);
  // 280 ms after the first opening the gate lets the third press open the panel again.
  fake.advance(milliseconds(280));
  fake.press_shortcut();
  EXPECT_TRUE(panel().visible);
  EXPECT_EQ(fake.event_names(), (std::vector<std::string>{"notch-open", "notch-close", "notch-open"}));
  EXPECT_TRUE(fake.scripts.empty());
}

TEST_F(HostQuickTask, ThreeQuickTogglesLeaveThePanelHidden) {
  use(ShortcutAction::toggle_window);
  for (int i = 0; i < 3; ++i) {
    fake.press_shortcut();
    // The presses are 50 ms apart, so the third comes 100 ms after the first opening and the gate
    // swallows it; the closing press is not gated.
    fake.advance(milliseconds(50));
  }
  EXPECT_FALSE(panel().visible);
  EXPECT_EQ(fake.event_names(), (std::vector<std::string>{"notch-open", "notch-close"}));
}

TEST_F(HostQuickTask, ToggleModeHidesAShowingBarThenOpensThePanel) {
  fake.press_shortcut();  // quick-task mode: the bar shows
  use(ShortcutAction::toggle_window);
  forget();
  fake.press_shortcut();
  // Nothing is announced for the bar.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"quick-task at 360,828 key", "nothing shown", "notch at 260,900",
                                                         "notch at 260,900 key", "event notch-open"}));
}

TEST_F(HostQuickTask, ToggleModeWithoutAPanelOnlyHidesTheBar) {
  fake.press_shortcut();
  use(ShortcutAction::toggle_window);
  ASSERT_TRUE(fake.destroy_window("notch").ok());
  forget();
  fake.press_shortcut();
  // With no panel, the press only hides the bar; nothing fails and no event is emitted.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"quick-task at 360,828 key", "nothing shown"}));
}

TEST_F(HostQuickTask, QueuedTitlesAreTrimmedAndBroadcast) {
  const struct {
    const char* title;
    const char* sent;
  } cases[] = {
      {"Buy milk", "Buy milk"},
      {"  Buy milk  ", "Buy milk"},
      {"\tCall  the bank\r\n", "Call  the bank"},
      {"\u00a0\u3000Ответить Ане\u2003", "Ответить Ане"},
  };
  for (const auto& c : cases) {
    fake.events.clear();
    const auto outcome = command("queue_quick_task", {{"title", c.title}});
    ASSERT_TRUE(outcome.ok) << outcome.failure;
    EXPECT_TRUE(outcome.result.is_null());
    ASSERT_EQ(fake.events.size(), 1u);
    EXPECT_EQ(fake.events[0].name, "quick-task-submit");
    // The payload is compared as a serialised one-key object, so its exact shape is checked as
    // well.
    EXPECT_EQ(fake.events[0].payload.dump(), nlohmann::ordered_json({{"title", c.sent}}).dump()) << c.title;
  }
}

TEST_F(HostQuickTask, QueueingFailsWithoutEmittingForABlankTitleOrAMissingPanel) {
  const struct {
    const char* name;
    const char* title;
    bool remove_panel;
    const char* failure;
  } cases[] = {
      {"empty", "", false, "task title is empty"},
      {"spaces and line ends", "  \n\t ", false, "task title is empty"},
      {"blank without a panel", " ", true, "task title is empty"},
      {"no panel", "Buy milk", true, "notch window unavailable"},
  };
  for (const auto& c : cases) {
    // Removing the panel is not undone between cases, so later cases also run without it.
    if (c.remove_panel) (void)fake.destroy_window("notch");
    const auto outcome = command("queue_quick_task", {{"title", c.title}});
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
  }
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(HostQuickTask, QueueingFailsWhenTheEventCannotBeDelivered) {
  fake.emit_failure = "the web views are gone";
  const auto outcome = command("queue_quick_task", {{"title", "Buy milk"}});
  // Unlike showing, queueing passes the emission failure back as the command's failure.
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure, "the web views are gone");
}

TEST_F(HostQuickTask, QueueingLeavesTheBarOnScreen) {
  fake.press_shortcut();
  ASSERT_TRUE(command("queue_quick_task", {{"title", "Buy milk"}}).ok);
  // Queueing a task does not hide the bar.
  EXPECT_TRUE(bar().visible);
}

TEST_F(HostQuickTask, HidingTheBarEmitsNothing) {
  fake.press_shortcut();
  forget();
  const auto outcome = command("hide_quick_task", nlohmann::json::object());
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_TRUE(outcome.result.is_null());
  EXPECT_FALSE(bar().visible);
  // Hiding the bar returns null and emits no event, unlike hiding the panel.
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(HostQuickTask, HidingTheBarReportsAFailedHideAndAMissingBar) {
  bar().order_out_failure = "cannot hide";
  auto outcome = command("hide_quick_task", nlohmann::json::object());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure, "cannot hide");

  ASSERT_TRUE(fake.destroy_window("quick-task").ok());
  outcome = command("hide_quick_task", nlohmann::json::object());
  EXPECT_FALSE(outcome.ok);
  // The failed hide text is passed back as given; a missing bar has its own fixed failure text.
  EXPECT_EQ(outcome.failure, "quick task window unavailable");
}

}  // namespace
}  // namespace wendrix::host
