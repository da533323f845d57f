// Creating tasks: end and top orders, optional fields, the inbox.
#include "core/tests/task_operations_fixture.h"

namespace wendrix {
namespace {

using namespace wendrix::testing;

// Orders count from 0 among siblings of the same parent in the same section. The title is trimmed.
TEST_F(TaskOperationsTest, CreateTaskAppendsAtTheEndOfItsSiblings) {
  const auto r0 = add("  First  ");
  const auto r1 = add("Second");
  EXPECT_EQ(order(r0), 0);
  EXPECT_EQ(order(r1), 1);
  EXPECT_EQ(task(r0).title.value, "First");

  const auto s0 = add("Sub 0", r0);
  EXPECT_EQ(order(s0), 0);  // the first subtask
  const auto s1 = add("Sub 1", r0);
  const auto s2 = add("Sub 2", r0);
  ASSERT_EQ(order(s1), 1);
  ASSERT_EQ(order(s2), 2);
  const auto s3 = add("Sub 3", r0);
  EXPECT_EQ(order(s3), 3);  // after 0, 1, 2
  // The roots r0 and r1 hold 0 and 1, so Third gets 2; the four subtasks are not counted.
  EXPECT_EQ(order(add("Third")), 2);  // subtasks are not root siblings

  const auto other = add_section("Other");
  // add_section selects the new section; it has no tasks, so the first one gets 0.
  EXPECT_EQ(order(add("Elsewhere", std::nullopt, other)), 0);  // siblings are per section

  store->delete_task(s3);
  tick();
  // After s3 is deleted the live subtasks hold 0, 1 and 2, so Sub 4 gets 3. personal is passed
  // because add_section selected "Other".
  EXPECT_EQ(order(add("Sub 4", r0, personal)), 3);  // deleted siblings do not count

  const auto& sub = task(s1);
  EXPECT_EQ(sub.section_id, personal);  // subtasks live in their parent's section
  EXPECT_EQ(sub.parent_task_id, ref(r0));
  EXPECT_EQ(status(s1), "new");
  // The stored row's parent_id is the section, not the parent task.
  EXPECT_EQ(row("task", s1).parent_id, personal);

  // Nothing optional was passed: no schedule, no description.
  const auto payload = stored("task", r0);
  // ordered_json keeps insertion order, so this checks both which keys are stored and their order.
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"title", "completed", "status", "order", "parentTaskId"}));
  EXPECT_EQ(payload["title"], "First");
  EXPECT_EQ(payload["completed"], false);
  EXPECT_EQ(payload["status"], "new");
  EXPECT_EQ(payload["order"], 0);
  EXPECT_TRUE(payload["parentTaskId"].is_null());
  EXPECT_EQ(stored("task", s1)["parentTaskId"], r0);
}

TEST_F(TaskOperationsTest, CreateTaskWithABlankTitleOrMissingSectionWritesNothing) {
  const auto gone = add_section("Gone");
  store->delete_task_section(gone);
  // add_section selected "Gone", so personal is selected again before the nullopt cases fall back
  // to the selection.
  store->select_task_section(personal);
  listen();
  // A write to any row changes its revision, so an unchanged map proves nothing was written.
  const auto before = revisions();
  const auto count = store->tasks().size();

  const std::vector<std::pair<std::string, OptS>> cases = {
      {"   ", std::nullopt},           {"\t\n", "all"},
      {"", personal},                 {"Task", "no-such-section"},
      {"Task", gone},  // a deleted section counts as missing
  };
  for (const auto& [title, section_id] : cases) {
    SCOPED_TRACE("title='" + title + "' section=" + section_id.value_or("<selected>"));
    EXPECT_FALSE(store->create_task(title, std::nullopt, section_id).has_value());
  }
  EXPECT_EQ(store->tasks().size(), count);
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(section_writes, 0);
  EXPECT_EQ(revisions(), before);
}

// Field has three states. "of" is stored as a value, "null" as a JSON null, and an absent field
// leaves its key out.
TEST_F(TaskOperationsTest, CreateTaskStoresOptionalFieldsOnlyWhenGiven) {
  NewTaskFields fields;
  fields.scheduled_start = Field<std::string>::of("2026-02-03T00:00:00.000Z");
  fields.scheduled_end = Field<std::string>::null();
  fields.scheduled_has_time = Field<bool>::of(false);
  fields.description = Field<std::string>::of("bring the forms");
  const auto id = store->create_task("Dentist", std::nullopt, std::nullopt, fields);
  ASSERT_TRUE(id);

  const auto payload = stored("task", *id);
  EXPECT_EQ(keys_of(payload),
            (std::vector<std::string>{"title", "completed", "status", "order", "parentTaskId", "scheduledStart",
                                      "scheduledEnd", "scheduledHasTime", "description"}));
  EXPECT_EQ(payload["scheduledStart"], "2026-02-03T00:00:00.000Z");
  EXPECT_TRUE(payload["scheduledEnd"].is_null());
  EXPECT_EQ(payload["scheduledHasTime"], false);
  EXPECT_EQ(payload["description"], "bring the forms");
  EXPECT_EQ(task(*id).scheduled_start, fields.scheduled_start);
  EXPECT_EQ(task(*id).scheduled_end, Field<std::string>::null());
  EXPECT_EQ(task(*id).description, fields.description);
}

// Trims the title and appends after First (order 0, so 1). scheduled_has_time defaults to true.
// With "all" selected the task goes to the inbox.
TEST_F(TaskOperationsTest, CreateScheduledTaskUsesTheSelectedSectionElseTheInbox) {
  const auto first = add("First");
  const auto id = store->create_scheduled_task("  Meeting ", "2026-02-03T09:00:00.000Z", "2026-02-03T10:00:00.000Z");
  tick();
  ASSERT_TRUE(id);
  EXPECT_EQ(task(*id).section_id, personal);
  EXPECT_EQ(task(*id).title.value, "Meeting");
  EXPECT_EQ(order(*id), order(first) + 1);  // appended, not at the top
  EXPECT_EQ(task(*id).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(task(*id).scheduled_start, ref("2026-02-03T09:00:00.000Z"));
  EXPECT_EQ(task(*id).scheduled_end, ref("2026-02-03T10:00:00.000Z"));
  EXPECT_EQ(task(*id).scheduled_has_time, Field<bool>::of(true));
  EXPECT_TRUE(task(*id).description.is_absent());

  store->select_task_section("all");
  const auto day = store->create_scheduled_task("Holiday", "2026-02-04T00:00:00.000Z", "2026-02-05T00:00:00.000Z", false);
  ASSERT_TRUE(day);
  EXPECT_EQ(task(*day).section_id, kInboxSectionId);
  EXPECT_EQ(task(*day).scheduled_has_time, Field<bool>::of(false));
  EXPECT_EQ(stored("task", *day)["scheduledHasTime"], false);

  EXPECT_FALSE(store->create_scheduled_task("  ", "2026-02-04T00:00:00.000Z", "2026-02-05T00:00:00.000Z"));
}

TEST_F(TaskOperationsTest, CreateRootTaskPutsAnEmptyTaskAtTheTopAndFocusesIt) {
  struct Case {
    std::vector<double> root_orders;
    double expected;
  };
  // The new order is one below the lower of 0 and the smallest root order: {3,5} gives -1, {-4,2}
  // gives -5, and {} and {0} give -1. Subtasks at -10 are ignored.
  const std::vector<Case> cases = {{{3, 5}, -1}, {{-4, 2}, -5}, {{}, -1}, {{0}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.root_orders));
    // add_section selects each new section, so create_root_task lands in it.
    const auto sec = add_section("Section " + ::testing::PrintToString(c.root_orders));
    for (const double o : c.root_orders) {
      const auto t = add("Root");
      set_order(t, o);
      set_order(add("Sub", t), -10);  // subtasks are not root siblings
    }
    const auto id = store->create_root_task();
    tick();
    ASSERT_TRUE(id);
    const auto& t = task(*id);
    EXPECT_EQ(t.section_id, sec);
    EXPECT_EQ(order(*id), c.expected);
    EXPECT_EQ(t.title, Field<std::string>::of(""));
    EXPECT_EQ(t.description, Field<std::string>::of(""));
    EXPECT_EQ(t.parent_task_id, Field<std::string>::null());
    EXPECT_EQ(status(*id), "new");
    EXPECT_EQ(store->focus_task_id(), *id);
  }
  const auto last = store->focus_task_id().value();
  // Title and description are set to empty strings, so "description" is stored, unlike a plain
  // create_task.
  EXPECT_EQ(keys_of(stored("task", last)),
            (std::vector<std::string>{"title", "completed", "status", "order", "parentTaskId", "description"}));

  store->select_task_section("all");
  const auto id = store->create_root_task();
  ASSERT_TRUE(id);
  EXPECT_EQ(task(*id).section_id, kInboxSectionId);
  EXPECT_EQ(store->focus_task_id(), *id);
}

// Roots in the inbox hold 0 and -2; the subtask at -7 and the personal task are ignored, so the
// new task gets -3.
TEST_F(TaskOperationsTest, CreateInboxTaskPutsTheTaskAtTheTopOfTheInbox) {
  const auto i0 = add("Inbox zero", std::nullopt, kInboxSectionId);
  const auto i1 = add("Inbox one", std::nullopt, kInboxSectionId);
  set_order(i1, -2);
  add("Personal task", std::nullopt, personal);
  set_order(add("Sub", i0, kInboxSectionId), -7);

  const auto id = store->create_inbox_task("  Call Bob  ");
  tick();
  ASSERT_TRUE(id);
  EXPECT_EQ(task(*id).section_id, kInboxSectionId);
  EXPECT_EQ(order(*id), -3);
  EXPECT_EQ(task(*id).title.value, "Call Bob");
  EXPECT_EQ(task(*id).description, Field<std::string>::of(""));
  EXPECT_EQ(task(*id).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(status(*id), "new");
  EXPECT_EQ(store->selected_task_section_id(), personal);  // the selection is not touched
  EXPECT_EQ(row("task", *id).parent_id, kInboxSectionId);

  listen();
  const auto before = revisions();
  // A title of only whitespace makes no task and writes nothing.
  EXPECT_FALSE(store->create_inbox_task(" \t "));
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);
}

}  // namespace
}  // namespace wendrix
