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
    listen();
  }
  void listen() {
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

// The opening events as a page applies them, from its initial state (empty lists).
std::vector<std::pair<std::string, std::string>> opening_of(StateEvents& events) {
  std::vector<std::pair<std::string, std::string>> out;
  events.opening_events([&](std::string_view name, std::string_view data) { out.emplace_back(name, data); });
  return out;
}

nlohmann::json page_after(const std::vector<std::pair<std::string, std::string>>& opening) {
  Json page = {{"notes", Json::array()}, {"tasks", Json::array()}};
  const Json snapshot = Json::parse(opening.at(0).second);
  for (auto& [member, value] : snapshot.items()) page[member] = value;
  for (std::size_t i = 1; i < opening.size(); ++i) apply_event(page, opening[i].second);
  return nlohmann::json(page);
}

TEST_F(StateEventsTest, ASmallWorkspaceOpensWithOneWholeSnapshot) {
  store->create_note(std::nullopt, "Second note");
  store->create_inbox_task("Buy milk");
  const auto opening = opening_of(events);
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(opening[0].first, "snapshot");
  EXPECT_EQ(Json::parse(opening[0].second), state_to_json(*store));
}

TEST_F(StateEventsTest, LongListsFollowTheSnapshotTasksFirstAndTheMirrorEndsWhole) {
  // Written while no page listens: the page under test starts from the opening.
  store->set_change_listener(nullptr);
  const std::string inbox(kInboxSectionId);
  for (int i = 0; i < 501; ++i) {
    store->create_task("Task " + std::to_string(i), std::nullopt, inbox);
    store->create_note(std::nullopt, "Note " + std::to_string(i));
  }
  store->reload_local();  // tasks in row order, as every later load has them
  listen();
  const auto opening = opening_of(events);
  ASSERT_EQ(opening.size(), 3u);
  EXPECT_EQ(opening[0].first, "snapshot");
  const auto first = Json::parse(opening[0].second);
  EXPECT_FALSE(first.contains("notes"));
  EXPECT_FALSE(first.contains("tasks"));
  EXPECT_EQ(first["initialized"], true);
  EXPECT_EQ(first["taskSections"], state_to_json(*store)["taskSections"]);
  EXPECT_EQ(opening[1], std::make_pair(std::string("change"), R"({"member":"tasks","value":)" +
                                                                   state_to_json(*store)["tasks"].dump() + "}"));
  EXPECT_EQ(Json::parse(opening[2].second)["member"], "notes");
  EXPECT_EQ(page_after(opening), nlohmann::json(state_to_json(*store)));

  // The pages hold every list now: a reload that changes no list sends none.
  sent.clear();
  store->reload_local();
  for (const auto& e : sent) {
    const std::string member = Json::parse(e)["member"];
    EXPECT_TRUE(member != "tasks" && member != "notes") << member << " sent again";
  }
}

}  // namespace
}  // namespace wendrix::testing
