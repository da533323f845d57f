/*
 * Checks the tray icon that host setup installs: its id, tooltip and two-item menu, and what each
 * menu item does. It also checks which icon events open the notch panel, and how a double click
 * and a showing quick-task bar change that. SetUp runs the full host setup, so every test starts
 * with the tray installed and the panel hidden.
 */
#include "native/host/tray.h"

#include <gtest/gtest.h>

#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

using Kind = TrayIconEvent::Kind;

class HostTray : public HostTest {
 protected:
  void SetUp() override { set_up_host(); }
  FakeWindow& panel() { return fake.window("notch"); }
};

TEST_F(HostTray, TheIconHasItsTooltipAndAnOpenThenQuitMenu) {
  ASSERT_TRUE(fake.tray.has_value());
  EXPECT_EQ(fake.tray->id, "tray");
  EXPECT_EQ(fake.tray->tooltip, "Wendrix");
  // The menu is not shown on a left click, which leaves the left click free to open the panel.
  EXPECT_FALSE(fake.tray->menu_on_left_click);
  ASSERT_EQ(fake.tray->menu.size(), 2u);
  EXPECT_EQ(fake.tray->menu[0].id, "open");
  EXPECT_EQ(fake.tray->menu[0].text, "Open");
  EXPECT_TRUE(fake.tray->menu[0].enabled);
  EXPECT_EQ(fake.tray->menu[1].id, "quit");
  EXPECT_EQ(fake.tray->menu[1].text, "Quit");
  EXPECT_TRUE(fake.tray->menu[1].enabled);
}

TEST_F(HostTray, OpenShowsThePanelWithFocus) {
  fake.tray_menu_handler("open");
  EXPECT_TRUE(panel().visible);
  EXPECT_TRUE(panel().key);
  EXPECT_EQ(fake.event_names(), (std::vector<std::string>{"notch-open"}));
  EXPECT_FALSE(fake.exit_status.has_value());
}

// Quitting records exit status 0 and does not show the panel first.
TEST_F(HostTray, QuitEndsTheProcessWithStatusZero) {
  fake.tray_menu_handler("quit");
  EXPECT_EQ(fake.exit_status, 0);
  EXPECT_FALSE(panel().visible);
}

// A menu id other than open or quit records no platform call.
TEST_F(HostTray, AnUnknownMenuItemDoesNothing) {
  fake.tray_menu_handler("settings");
  EXPECT_TRUE(fake.calls.empty());
}

// Opening also makes the panel key. Only a left click counted on release, or a left double click,
// opens it.
TEST_F(HostTray, OnlyALeftClickOnReleaseOrALeftDoubleClickOpensThePanel) {
  const struct {
    const char* name;
    TrayIconEvent event;
    bool opens;
  } cases[] = {
      {"left click released", {Kind::click, MouseButton::left, ButtonState::up}, true},
      {"left double click", {Kind::double_click, MouseButton::left, ButtonState::down}, true},
      {"left button pressed", {Kind::click, MouseButton::left, ButtonState::down}, false},
      {"right click", {Kind::click, MouseButton::right, ButtonState::up}, false},
      {"middle click", {Kind::click, MouseButton::middle, ButtonState::up}, false},
      {"right double click", {Kind::double_click, MouseButton::right, ButtonState::up}, false},
      {"pointer enters", {Kind::enter, MouseButton::left, ButtonState::up}, false},
      {"pointer moves", {Kind::move, MouseButton::left, ButtonState::up}, false},
      {"pointer leaves", {Kind::leave, MouseButton::left, ButtonState::up}, false},
  };
  for (const auto& c : cases) {
    // The fake clock moves on a second between cases, so each event is judged apart from what the
    // previous case did.
    fake.advance(std::chrono::milliseconds(1000));
    forget();
    fake.tray_icon_handler(c.event);
    EXPECT_EQ(panel().visible, c.opens) << c.name;
    EXPECT_EQ(panel().key, c.opens) << c.name;
    if (c.opens) {
      // The opened panel is ordered out again, so the next case starts hidden.
      ASSERT_TRUE(fake.order_out("notch").ok());
    }
  }
}

// The click opens the panel and emits notch-open. The double click that follows emits no second
// event.
TEST_F(HostTray, TheDoubleClickAfterAClickOnlyBringsThePanelToTheFront) {
  fake.tray_icon_handler({Kind::click, MouseButton::left, ButtonState::up});
  fake.tray_icon_handler({Kind::double_click, MouseButton::left, ButtonState::up});
  EXPECT_EQ(fake.count_events("notch-open"), 1);
  EXPECT_TRUE(panel().visible);
}

// While the quick-task bar is in front, a left click makes no call at all.
TEST_F(HostTray, AClickWhileTheQuickTaskBarShowsDoesNothing) {
  fake.order_front_regardless("quick-task");
  forget();
  fake.tray_icon_handler({Kind::click, MouseButton::left, ButtonState::up});
  EXPECT_FALSE(panel().visible);
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace wendrix::host
