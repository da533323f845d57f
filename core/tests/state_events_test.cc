#include "core/state_events.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/state_json.h"
#include "core/task_rules.h"
#include "core/tests/store_fixture.h"

namespace wendrix::testing {
namespace {

using Json = nlohmann::ordered_json;

// What a page does with the events: the mirror under test.
void apply_event(Json& mirror, const std::string& event_text) {
  const auto event = Json::parse(event_text);
  const std::string member = event.at("member");
  if (event.contains("value")) {
    mirror[member] = event["value"];
    return;
  }
  auto& list = mirror[member];
  const auto id = event["item"]["id"];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)["id"] == id) {
      list.erase(it);
      break;
    }
  }
  list.insert(list.begin() + event["index"].get<std::ptrdiff_t>(), event["item"]);
}

class StateEventsTest : public StoreTest {
 protected:
  void SetUp() override {
    store->bootstrap();
    mirror = Json::parse(events.snapshot());
    store->set_change_listener([this](std::string_view member, std::optional<std::string_view> item) {
      if (auto e = events.on_change(member, item)) {
        sent.push_back(*e);
        apply_event(mirror, *e);
      }
    });
  }
  void expect_mirror_matches() { EXPECT_EQ(mirror, state_to_json(*store)); }

  StateEvents events{*store};
  Json mirror;
  std::vector<std::string> sent;
};

TEST_F(StateEventsTest, SnapshotIsTheWholeState) {
  EXPECT_EQ(mirror, state_to_json(*store));
}

TEST_F(StateEventsTest, MirrorFollowsWritesThatMoveItemsWithinSortedLists) {
  // Folders sort by name and notes newest first: each write may move its item.
  const auto zeta = store->create_folder("Zeta");
  tick();
  store->create_folder("Alpha");
  tick();
  const auto first = store->create_note(std::nullopt, "First");
  tick();
  store->create_note(std::nullopt, "Second");
  tick();
  store->update_note(*first, "First, edited", R"({"type":"doc","content":[{"type":"paragraph"}]})");
  tick();
  store->create_inbox_task("Buy milk");
  tick();
  store->create_inbox_task("Call mum");
  expect_mirror_matches();
  ASSERT_TRUE(zeta);

  // Item writes travel as single items, not whole lists.
  int item_events = 0;
  for (const auto& e : sent) item_events += Json::parse(e).contains("item") ? 1 : 0;
  EXPECT_GE(item_events, 7);
}

TEST_F(StateEventsTest, ReloadThatChangesNothingSendsNoLists) {
  store->create_inbox_task("Buy milk");
  store->reload_local();  // the list is whole again
  sent.clear();
  store->reload_local();
  for (const auto& e : sent) {
    const std::string member = Json::parse(e)["member"];
    ADD_FAILURE() << "unexpected event for " << member;
  }
  expect_mirror_matches();
}

TEST_F(StateEventsTest, WholeListIsSentAgainAfterAnItemEvent) {
  // The item event leaves the list's last whole text unknown, so the next
  // reload sends the list rather than guessing that the page already has it.
  store->create_inbox_task("Buy milk");
  sent.clear();
  store->reload_local();
  bool tasks_sent = false;
  for (const auto& e : sent) tasks_sent |= Json::parse(e)["member"] == "tasks";
  EXPECT_TRUE(tasks_sent);
  expect_mirror_matches();
}

TEST_F(StateEventsTest, ScalarMembersTravelAsValues) {
  store->finish_initialization_with_error();
  store->select_task_section(std::string(kInboxSectionId));
  expect_mirror_matches();
  EXPECT_EQ(mirror["syncState"], "error");
}

TEST_F(StateEventsTest, OpeningEventsLeaveTheNotesForAfterTheSnapshotAndEndInTheWholeState) {
  store->create_note(std::nullopt, "Second note");
  store->create_inbox_task("Buy milk");
  std::vector<std::pair<std::string, std::string>> opening;
  events.opening_events([&](std::string_view name, std::string_view data) { opening.emplace_back(name, data); });

  ASSERT_EQ(opening.size(), 2u);
  EXPECT_EQ(opening[0].first, "snapshot");
  const auto first = Json::parse(opening[0].second);
  EXPECT_FALSE(first.contains("notes"));
  EXPECT_EQ(first["tasks"], state_to_json(*store)["tasks"]);
  EXPECT_EQ(first["initialized"], true);
  EXPECT_EQ(opening[1].first, "change");
  EXPECT_EQ(Json::parse(opening[1].second)["member"], "notes");

  // A page holds the initial value of a member the snapshot leaves out.
  Json page = {{"notes", Json::array()}};
  for (auto& [member, value] : first.items()) page[member] = value;
  apply_event(page, opening[1].second);
  EXPECT_EQ(nlohmann::json(page), nlohmann::json(state_to_json(*store)));

  // Nothing changed since: a reload sends nothing.
  sent.clear();
  store->reload_local();
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace wendrix::testing
