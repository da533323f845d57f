/*
 * Tests the notch panel overlay: showing it above other applications, where it opens, the 280 ms
 * open gate, the reveal 34 ms after an opening, hiding and its notch-close announcement, posting
 * from off the main thread, and clicks in other applications. Each test runs the real set-up, then
 * drives show_notch_above_other_apps, hide_notch, acquire_notch_open_gate,
 * configure_overlay_window or the show_notch command against the fake platform. The fake clock is
 * advanced or rewound to cross the gate and the reveal. Screen timelines pin the order of
 * placement, styling, focus and events, so any reordering in the host changes the expected line
 * list.
 */
#include "native/host/notch_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "native/host/command_table.h"
#include "native/host/overlay_window.h"
#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

using std::chrono::milliseconds;

class HostNotchPanel : public HostTest {
 protected:
  void SetUp() override { set_up_host(); }
  FakeWindow& panel() { return fake.window("notch"); }
  FakeWindow& bar() { return fake.window("quick-task"); }

  // A second screen to the right of the main one, with the pointer on it:
  // an opening places the panel at (1940, 900) there.
  void point_at_second_screen() {
    // Second frame x: 1440 + (1920 - 920) / 2 = 1940; top edge: -180 + 1080 = 900, the same height
    // as the primary's top.
    fake.screen_frames = {Rect{0, 0, 1440, 900}, Rect{1440, -180, 1920, 1080}};
    fake.pointer = {2000, 500};
  }

  // A window of another application, shown with the keyboard focus.
  void focus_other_window() {
    // The guard lets a test call this twice, for example to raise the other window above the panel
    // again, without adding a duplicate window.
    if (!fake.has_window("other")) {
      WindowConfig other;
      other.label = "other";
      fake.add_window(other);
    }
    fake.make_key_and_order_front("other");
  }

  // Whether the panel is revealed again after the page's first frames: left
  // transparent, it is opaque again 34 ms later.
  bool revealed_after_first_frames() {
    panel().alpha = 0;
    fake.advance(milliseconds(34));
    const bool revealed = panel().alpha == 1;
    // Restores full opacity so that later screen lines do not carry an alpha suffix left over from
    // this probe.
    panel().alpha = 1;
    return revealed;
  }
};

TEST_F(HostNotchPanel, OpeningAHiddenPanelShowsItPlacedStyledAndOpaqueThenFocusesAndAnnouncesIt) {
  point_at_second_screen();
  panel().alpha = 0;        // left transparent, as a fade leaves it
  // Clearing the style makes the test prove that the opening styles the window again, since the
  // timeline would otherwise show "unstyled".
  panel().style.reset();    // a window manager forgets a hidden window's state
  forget();
  // The first expected line is "nothing shown": the panel never appears at its old place or
  // see-through before it moves to the second screen.
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  // It never shows where it was, see-through or as a plain window.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"nothing shown", "notch at 1940,900", "notch at 1940,900 key",
                                                         "event notch-open"}));
  ASSERT_EQ(fake.events.size(), 1u);
  // The notch-open event carries no payload.
  EXPECT_TRUE(fake.events[0].payload.is_null());
  EXPECT_TRUE(revealed_after_first_frames());
  fake.switch_workspace();
  EXPECT_TRUE(fake.is_on_active_workspace("notch")) << "it stays on every workspace";
}

TEST_F(HostNotchPanel, WithoutFocusTheKeyWindowStaysAsItWas) {
  focus_other_window();
  forget();
  ASSERT_TRUE(show_notch_above_other_apps(host, false).ok());
  EXPECT_EQ(screen.timeline(),
            (std::vector<std::string>{"other key", "notch at 260,900, other key", "event notch-open"}));
}

TEST_F(HostNotchPanel, OverlayStyleIsBorderlessTransparentAndAboveAll) {
  panel().style.reset();
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  ASSERT_TRUE(panel().style.has_value());
  const OverlayStyle& s = *panel().style;
  EXPECT_EQ(s.level, WindowLevel::above_all);
  EXPECT_FALSE(s.opaque);
  EXPECT_FALSE(s.shadow);
  EXPECT_FALSE(s.hides_when_inactive);
  EXPECT_FALSE(s.ignores_mouse);
  EXPECT_FALSE(s.animated);
  // The workspace behaviour is checked after showing, because it is the state the panel rests in
  // once shown.
  EXPECT_EQ(panel().behaviour, WorkspaceBehaviour::all_workspaces);  // resting once shown
}

TEST_F(HostNotchPanel, OpensAtTheTopCentreOfTheScreenUnderThePointer) {
  fake.screen_frames = {Rect{0, 0, 1440, 900}, Rect{1440, -180, 1920, 1080}};
  const struct {
    const char* name;
    Point pointer;
    Point top_left;
  } cases[] = {
      {"primary", {100, 100}, {260, 900}},
      {"secondary", {2000, 500}, {1940, 900}},
      {"40 above the secondary's top", {2000, 940}, {1940, 900}},
      {"8 below the secondary's bottom", {2000, -188}, {1940, 900}},
      {"outside every screen: the main screen", {9000, 9000}, {260, 900}},
  };
  for (const auto& c : cases) {
    fake.pointer = c.pointer;
    // Each case advances a full second first, so the 280 ms open gate never swallows the opening
    // being measured.
    fake.advance(milliseconds(1000));  // past the open gate
    ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
    ASSERT_TRUE(panel().visible) << c.name;
    EXPECT_EQ(panel().top_left, c.top_left) << c.name;
    // Hiding lets the next case open the panel afresh rather than just bring a shown panel
    // forward.
    ASSERT_TRUE(hide_notch(host).ok());
  }
}

TEST_F(HostNotchPanel, WithoutAMainScreenOrOffTheMainThreadItStaysOnItsOwnScreen) {
  const Rect own{-1280, 0, 1280, 1024};
  panel().screen = own;
  fake.pointer = {9000, 9000};
  fake.main_screen_frame.reset();
  ASSERT_TRUE(show_notch_above_other_apps(host, false).ok());
  // With no main screen and the pointer off every screen, the panel falls back to its own screen:
  // x = -1280 + (1280 - 920) / 2 = -1100, y = 0 + 1024.
  EXPECT_EQ(panel().top_left, (Point{-1280 + 180, 1024}));

  // Off the main thread the pointer is not consulted, even when it is on a screen.
  fake.main_screen_frame = Rect{0, 0, 1440, 900};
  fake.pointer = {720, 450};
  // The panel is moved away first, so the check below proves it is placed again and not just left
  // where it was.
  fake.set_top_left("notch", {0, 0});
  fake.on_main_thread = false;
  // Configuring directly bypasses showing; off the main thread the pointer at (720, 450), although
  // inside the main screen, must not be used.
  configure_overlay_window(host, kNotchPanel);
  EXPECT_EQ(panel().top_left, (Point{-1280 + 180, 1024}));
}

TEST_F(HostNotchPanel, WithNoScreenAtAllItIsShownStyledWhereItWas) {
  fake.pointer = {9000, 9000};
  fake.main_screen_frame.reset();
  // This is the position set-up gave the panel on the primary screen; with no screen known it
  // stays there.
  ASSERT_EQ(panel().top_left, (Point{260, 900}));
  panel().style.reset();
  forget();
  ASSERT_TRUE(show_notch_above_other_apps(host, false).ok());
  // No "unstyled" line appears: the style is applied even when no screen can be found for
  // placement.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"nothing shown", "notch at 260,900", "event notch-open"}));
}

TEST_F(HostNotchPanel, ShowingItAgainOnlyBringsItToTheFrontOpaqueWithoutMovingItEventOrFocus) {
  focus_other_window();
  ASSERT_TRUE(show_notch_above_other_apps(host, false).ok());
  focus_other_window();  // raised above the panel
  point_at_second_screen();
  // Advancing past the gate shows that the gate is not what keeps a shown panel from moving.
  fake.advance(milliseconds(1000));  // past the gate: it is not what keeps the panel where it is
  panel().alpha = 0;
  forget();
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  // Showing an already shown panel only restores opacity and raises it; the requested focus is not
  // taken, no event is sent and it stays at 260,900 despite the pointer on the second screen.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"other key, notch at 260,900 alpha 0",
                                                         "other key, notch at 260,900", "notch at 260,900, other key"}));
}

TEST_F(HostNotchPanel, ShownOnAnotherWorkspaceItIsBroughtBackWithoutEventAndWithoutTheGate) {
  ASSERT_TRUE(show_notch_above_other_apps(host, false).ok());
  fake.move_to_other_workspace("notch");
  point_at_second_screen();
  forget();
  // Only 10 ms after the first opening, well inside the gate; the shown panel is still placed
  // under the pointer and brought back.
  fake.advance(milliseconds(10));  // well inside the gate: not consulted for a shown panel
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  EXPECT_EQ(screen.timeline(),
            (std::vector<std::string>{"notch elsewhere", "notch at 1940,900", "notch at 1940,900 key"}));
  // 10 + 24 = 34 ms lets the first opening's pending reveal run now, so the probe below sees only
  // what the bringing back scheduled.
  fake.advance(milliseconds(24));  // the first opening's reveal
  EXPECT_FALSE(revealed_after_first_frames()) << "brought back, not opened";
  fake.switch_workspace();
  EXPECT_TRUE(fake.is_on_active_workspace("notch")) << "it stays on every workspace";
}

TEST_F(HostNotchPanel, TheOpenGateSwallowsReopeningWithin280Milliseconds) {
  const struct {
    const char* name;
    milliseconds after_first;
    bool reopens;
  } cases[] = {
      {"at once", milliseconds(0), false},
      {"279 ms", milliseconds(279), false},
      {"280 ms", milliseconds(280), true},
      {"a second", milliseconds(1000), true},
  };
  for (const auto& c : cases) {
    // Ten seconds clear any earlier opening from the gate, so each case starts with the gate open.
    fake.advance(milliseconds(10'000));
    // Clearing the events makes the count below cover this case alone.
    fake.events.clear();
    ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
    ASSERT_TRUE(hide_notch(host).ok());
    fake.advance(c.after_first);
    ASSERT_TRUE(show_notch_above_other_apps(host, true).ok()) << c.name;
    // The gate is measured from the accepted opening, so 279 ms is swallowed and exactly 280 ms
    // passes.
    EXPECT_EQ(panel().visible, c.reopens) << c.name;
    EXPECT_EQ(fake.count_events("notch-open"), c.reopens ? 2 : 1) << c.name;
    (void)hide_notch(host);
  }
}

TEST_F(HostNotchPanel, ARefusedOpeningKeepsTheEarlierTimePoint) {
  ASSERT_TRUE(acquire_notch_open_gate(host));
  fake.advance(milliseconds(200));
  EXPECT_FALSE(acquire_notch_open_gate(host));
  // Passing at 280 ms after the first call shows the refused attempt at 200 ms did not move the
  // gate's time point.
  fake.advance(milliseconds(80));  // 280 after the accepted one, 80 after the refused one
  EXPECT_TRUE(acquire_notch_open_gate(host));
}

TEST_F(HostNotchPanel, AClockReadingBeforeTheLastOpeningCountsAsNoTimePassed) {
  ASSERT_TRUE(acquire_notch_open_gate(host));
  // The clock now reads 5000 ms before the accepted opening; that negative span counts as zero
  // elapsed, so the gate refuses.
  fake.rewind(milliseconds(5000));
  EXPECT_FALSE(acquire_notch_open_gate(host));
  // The clock is back at 279 ms after the accepted opening, still inside the gate: the rewound
  // reading was never recorded as an opening.
  fake.advance(milliseconds(5000 + 279));
  EXPECT_FALSE(acquire_notch_open_gate(host));
  fake.advance(milliseconds(1));
  EXPECT_TRUE(acquire_notch_open_gate(host));
}

TEST_F(HostNotchPanel, ConcurrentOpeningsPassTheGateOnce) {
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  // Eight threads race for the gate at the same fake instant, and exactly one may win, so taking
  // the gate must be a single atomic step.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (acquire_notch_open_gate(host)) ++passed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 1);
}

TEST_F(HostNotchPanel, DoesNothingWhileTheQuickTaskBarIsOnTheActiveWorkspace) {
  fake.make_key_and_order_front("quick-task");
  forget();
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  // The single unchanged line shows that nothing was touched and no event was sent while the bar
  // is on the active workspace.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"quick-task at 360,828 key"}));

  // A bar left on another workspace does not stand in the way.
  fake.move_to_other_workspace("quick-task");
  // Once the bar has moved to another workspace, the same call opens the panel.
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  EXPECT_TRUE(panel().visible);
}

TEST_F(HostNotchPanel, WithoutAPanelOpeningAndHidingFail) {
  ASSERT_TRUE(fake.destroy_window("notch").ok());
  forget();
  const auto shown = show_notch_above_other_apps(host, true);
  ASSERT_FALSE(shown.ok());
  // Both calls report the same missing-window text, and neither emits an event.
  EXPECT_EQ(shown.failure_text(), "notch window unavailable");
  const auto hidden = hide_notch(host);
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.failure_text(), "notch window unavailable");
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(HostNotchPanel, HidingAlwaysAnnouncesNotchCloseEvenWhenAlreadyHidden) {
  ASSERT_TRUE(hide_notch(host).ok());
  ASSERT_TRUE(hide_notch(host).ok());
  // Hiding an already hidden panel still emits notch-close each time, and no screen change is
  // recorded.
  EXPECT_EQ(screen.timeline(), (std::vector<std::string>{"nothing shown", "event notch-close", "event notch-close"}));

  // The page hears of the closing while the panel still shows.
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  forget();
  ASSERT_TRUE(hide_notch(host).ok());
  // The event precedes "nothing shown": notch-close is emitted before the panel is ordered out.
  EXPECT_EQ(screen.timeline(),
            (std::vector<std::string>{"notch at 260,900 key", "event notch-close", "nothing shown"}));
}

TEST_F(HostNotchPanel, FailuresToEmitOrHideAreIgnored) {
  fake.emit_failure = "no page listens";
  // The emission failure does not stop the opening or its reveal.
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  EXPECT_TRUE(panel().visible);
  EXPECT_TRUE(revealed_after_first_frames()) << "revealed after the failed emission";
  // A failure to order the panel out is swallowed, and hiding still reports success.
  panel().order_out_failure = "gone";
  EXPECT_TRUE(hide_notch(host).ok());
}

TEST_F(HostNotchPanel, TheRevealSetsFullOpacityAgainAfterTheFirstFrames) {
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  panel().alpha = 0;  // as if the page had faded it
  fake.advance(milliseconds(33));
  // At 33 ms the reveal has not run; it fires at 34 ms.
  EXPECT_EQ(panel().alpha, 0);
  fake.advance(milliseconds(1));
  EXPECT_EQ(panel().alpha, 1);
}

TEST_F(HostNotchPanel, OffTheMainThreadTheOpeningIsPostedAndTheGateTakenAtOnce) {
  fake.on_main_thread = false;
  const auto outcome = command("show_notch", nlohmann::json::object());
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  // The command returns before anything shows, with one task queued for the main thread.
  EXPECT_FALSE(panel().visible);
  EXPECT_EQ(fake.posted_count(), 1u);
  // The gate is taken on the calling thread when the command runs, not when the posted task runs.
  EXPECT_FALSE(acquire_notch_open_gate(host));  // the posted opening already holds the gate

  EXPECT_EQ(fake.run_posted(), 1);
  EXPECT_TRUE(panel().visible);
  // Show focus is not requested through this command, so the panel opens without becoming key.
  EXPECT_FALSE(panel().key);  // the command shows without focus
  EXPECT_EQ(fake.count_events("notch-open"), 1);
}

TEST_F(HostNotchPanel, AFailureToPostIsTheCommandsFailure) {
  fake.on_main_thread = false;
  fake.post_failure = "the main loop is gone";
  const auto outcome = command("show_notch", nlohmann::json::object());
  // The post failure text becomes the command's failure, and the panel stays hidden.
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure, "the main loop is gone");
  EXPECT_FALSE(panel().visible);
}

TEST_F(HostNotchPanel, AClickInAnotherApplicationClosesTheOverlaysOnTheActiveWorkspace) {
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  fake.order_front_regardless("quick-task");
  forget();
  fake.click_outside();
  EXPECT_FALSE(panel().visible);
  EXPECT_FALSE(bar().visible);
  // Both overlays are hidden, but only the panel announces its closing; the bar is hidden
  // silently.
  EXPECT_EQ(fake.event_names(), (std::vector<std::string>{"notch-close"}));  // nothing for the bar

  // Hidden overlays: nothing to announce.
  forget();
  fake.click_outside();
  // A second click with both overlays already hidden emits nothing.
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(HostNotchPanel, AClickOutsideLeavesAPanelOnAnotherWorkspaceAlone) {
  ASSERT_TRUE(show_notch_above_other_apps(host, true).ok());
  fake.move_to_other_workspace("notch");
  forget();
  fake.click_outside();
  // A panel shown on another workspace is left visible and emits no event.
  EXPECT_TRUE(panel().visible);
  EXPECT_TRUE(fake.events.empty());
}

TEST_F(HostNotchPanel, AClickOutsideHidesABarEvenOnAnotherWorkspace) {
  fake.order_front_regardless("quick-task");
  fake.move_to_other_workspace("quick-task");
  fake.click_outside();
  // The bar is hidden on a click outside regardless of its workspace, unlike the panel.
  EXPECT_FALSE(bar().visible);
}

}  // namespace
}  // namespace wendrix::host
