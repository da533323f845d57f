// Changing tasks: update, toggle, delete, and what the stored rows hold.
#include "core/tests/task_operations_fixture.h"

namespace wendrix {
namespace {

using namespace wendrix::testing;

// The cases run in turn on the same task, so each case that expects "Original" proves that no
// earlier case blanked the title. The renaming case comes last for that reason. Titles that are
// whitespace, empty, null or absent all keep the old title; a real title is trimmed before it is
// kept in memory and in the stored payload.
TEST_F(TaskOperationsTest, UpdateTaskNeverBlanksTheTitle) {
  const auto id = add("Original");
  // A case pairs a title field in one of its three states (a value, explicit null, or absent) with
  // the title the task must hold afterwards.
  struct Case {
    Field<std::string> title;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Field<std::string>::of("   "), "Original"},
      {Field<std::string>::of("\t \n"), "Original"},
      {Field<std::string>::of(""), "Original"},
      {Field<std::string>::null(), "Original"},
      {Field<std::string>::absent(), "Original"},
      {Field<std::string>::of("  Renamed  "), "Renamed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.title));
    TaskPatch p;
    p.title = c.title;
    p.description = Field<std::string>::of("touched");  // so that every case writes
    patch(id, p);
    EXPECT_EQ(task(id).title, Field<std::string>::of(c.expected));
    // The stored payload is checked as well as the task in memory, so a trim applied to only one
    // of them would fail.
    EXPECT_EQ(stored("task", id)["title"], c.expected);
  }
}

// A recognised status decides completed, and only "done" gives true; completed given beside a
// valid status is ignored. When the status is null or unrecognised, completed chooses between
// "done" and "new". For example, "finished" with completed true is stored as "done" with true.
TEST_F(TaskOperationsTest, UpdateTaskStatusDerivesCompleted) {
  const auto id = add("Task");
  // The order is set once and checked after every case, so changing the status must never move the
  // task.
  set_order(id, 4.5);
  struct Case {
    Field<std::string> status;
    Field<bool> completed;
    std::string expected_status;
    bool expected_completed;
  };
  const std::vector<Case> cases = {
      {Field<std::string>::of("done"), Field<bool>::absent(), "done", true},
      {Field<std::string>::of("cancelled"), Field<bool>::absent(), "cancelled", false},
      {Field<std::string>::of("in_progress"), Field<bool>::of(true), "in_progress", false},
      {Field<std::string>::of("deferred"), Field<bool>::absent(), "deferred", false},
      // `completed` alone does not override a valid status
      {Field<std::string>::absent(), Field<bool>::of(true), "new", false},
      // without a valid status, `completed` decides
      {Field<std::string>::null(), Field<bool>::of(true), "done", true},
      {Field<std::string>::null(), Field<bool>::of(false), "new", false},
      {Field<std::string>::of("finished"), Field<bool>::of(true), "done", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("status=" + show(c.status) + " completed=" + show(c.completed));
    // Every case starts from "new", so the case with an absent status has a known status to keep.
    set_status(id, "new");
    TaskPatch p;
    p.status = c.status;
    p.completed = c.completed;
    patch(id, p);
    EXPECT_EQ(task(id).status, Field<std::string>::of(c.expected_status));
    EXPECT_EQ(task(id).completed, Field<bool>::of(c.expected_completed));
    EXPECT_EQ(order(id), 4.5);
    // The stored payload must carry the same status and completed pair as memory.
    const auto payload = stored("task", id);
    EXPECT_EQ(payload["status"], c.expected_status);
    EXPECT_EQ(payload["completed"], c.expected_completed);
  }
}

// An absent patch field keeps the stored value, a given value replaces it, and explicit null
// clears it. The three patches run in turn: a title-only patch keeps the schedule, description and
// null parent; the next patch changes description and parent but keeps the schedule; the last
// clears the schedule and parent.
TEST_F(TaskOperationsTest, UpdateTaskReplacesNullableFieldsOnlyWhenGiven) {
  NewTaskFields fields;
  fields.scheduled_start = ref("2026-02-03T09:00:00.000Z");
  fields.scheduled_end = ref("2026-02-03T10:00:00.000Z");
  fields.scheduled_has_time = Field<bool>::of(true);
  fields.description = ref("first");
  const auto id = store->create_task("Task", std::nullopt, std::nullopt, fields).value();
  const auto parent = add("Parent");
  tick();

  TaskPatch retitle;
  retitle.title = ref("Renamed");
  patch(id, retitle);
  EXPECT_EQ(task(id).scheduled_start, fields.scheduled_start);
  EXPECT_EQ(task(id).scheduled_end, fields.scheduled_end);
  EXPECT_EQ(task(id).scheduled_has_time, fields.scheduled_has_time);
  EXPECT_EQ(task(id).description, fields.description);
  // A task created without a parent holds an explicit null parent, not an absent one.
  EXPECT_EQ(task(id).parent_task_id, Field<std::string>::null());

  TaskPatch describe_it;
  describe_it.description = ref("second");
  describe_it.parent_task_id = ref(parent);
  patch(id, describe_it);
  EXPECT_EQ(task(id).description, ref("second"));
  EXPECT_EQ(task(id).parent_task_id, ref(parent));
  EXPECT_EQ(task(id).scheduled_start, fields.scheduled_start);

  TaskPatch clear;
  clear.scheduled_start = Field<std::string>::null();
  clear.scheduled_end = Field<std::string>::null();
  clear.scheduled_has_time = Field<bool>::null();
  clear.parent_task_id = Field<std::string>::null();
  patch(id, clear);
  // Cleared fields are stored as JSON null under camelCase keys, while the fields the last patch
  // left out keep their earlier values.
  const auto payload = stored("task", id);
  EXPECT_TRUE(payload["scheduledStart"].is_null());
  EXPECT_TRUE(payload["scheduledEnd"].is_null());
  EXPECT_TRUE(payload["scheduledHasTime"].is_null());
  EXPECT_TRUE(payload["parentTaskId"].is_null());
  EXPECT_EQ(payload["description"], "second");
  EXPECT_EQ(payload["title"], "Renamed");
  EXPECT_EQ(task(id).scheduled_start, Field<std::string>::null());
}

// A deleted task can still be found by id. Setting its status stores the new status, while the
// deleted flag and the row's parent, the personal section, stay as they were.
TEST_F(TaskOperationsTest, UpdateTaskKeepsTheSectionAndTheDeletedFlag) {
  const auto id = add("Task");
  store->delete_task(id);
  tick();
  set_status(id, "done");  // a deleted task is still found and stays deleted
  EXPECT_TRUE(task(id).deleted);
  EXPECT_EQ(status(id), "done");
  EXPECT_TRUE(row("task", id).deleted);
  EXPECT_EQ(row("task", id).parent_id, personal);
  EXPECT_EQ(stored("task", id)["status"], "done");

  // listen starts the write count here, so only the update for the unknown id is measured.
  listen();
  // The revision snapshot must be unchanged afterwards, proving the unknown id touched no row.
  const auto before = revisions();
  set_status("no-such-task", "done");
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);
}

// Rows in older shapes are put straight into the database and then loaded. A recognised status is
// used as it is. With a missing, null or unknown status, completed true reads as "done" and
// anything else as "new", so "someday" gives "new" and a row with neither field gives "new". A
// description-only patch then rewrites each row with both status and completed set.
TEST_F(TaskOperationsTest, LegacyRecordsShowTheirEffectiveStatusAndAreNormalisedOnTheNextWrite) {
  struct Case {
    std::string id;
    std::string payload;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"legacy-done", R"({"title":"Old done","completed":true,"order":0})", "done"},
      {"legacy-open", R"({"title":"Old open","completed":false,"order":1})", "new"},
      {"other-text", R"({"title":"Other","completed":false,"status":"someday","order":2})", "new"},
      {"other-done", R"({"title":"Other done","completed":true,"status":"archived","order":3})", "done"},
      {"null-status", R"({"title":"Null","completed":true,"status":null,"order":4})", "done"},
      {"bare", R"({"title":"Bare","order":5})", "new"},
  };
  // put_row goes around the store, so memory holds none of these rows until reload_local.
  for (const auto& c : cases) put_row("task", c.id, personal, c.payload);
  store->reload_local();
  // Counting starts after the reload, so loading the rows is shown to write nothing.
  listen();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(status(c.id), c.expected);
    EXPECT_EQ(is_open_status(status(c.id)), c.expected != "done");
    TaskPatch touch;
    touch.description = ref("seen");
    patch(c.id, touch);
    const auto payload = stored("task", c.id);
    EXPECT_EQ(payload["status"], c.expected);
    EXPECT_EQ(payload["completed"], c.expected == "done");
    EXPECT_EQ(payload["title"], task(c.id).title.value);
  }
  // There is exactly one write per row: the patch. Reading and showing the status wrote nothing.
  EXPECT_EQ(task_writes, static_cast<int>(cases.size()));
}

// toggle_task sends every status other than "done" (cancelled included) to "done", and "done" to
// "new". completed follows the new status and the order is kept.
TEST_F(TaskOperationsTest, ToggleTaskSwitchesBetweenDoneAndNew) {
  put_row("task", "legacy-done", personal, R"({"title":"Legacy","completed":true,"order":6})");
  store->reload_local();
  struct Case {
    std::string from;  // a status, or a task id already in the store
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"new", "done"},      {"in_progress", "done"}, {"deferred", "done"},
      {"cancelled", "done"}, {"done", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Each case uses a fresh task, so no result depends on an earlier case.
    const auto id = add("Task " + c.from);
    set_order(id, 2.25);
    set_status(id, c.from);
    store->toggle_task(id);
    tick();
    EXPECT_EQ(status(id), c.expected);
    EXPECT_EQ(task(id).completed, Field<bool>::of(c.expected == "done"));
    EXPECT_EQ(order(id), 2.25);
    EXPECT_EQ(stored("task", id)["status"], c.expected);
  }

  // The legacy row has no status field but completed true, so it counts as done and toggles to
  // "new". Its stored payload gains a status and keeps order 6.
  store->toggle_task("legacy-done");
  EXPECT_EQ(status("legacy-done"), "new");
  EXPECT_EQ(stored("task", "legacy-done")["status"], "new");
  EXPECT_EQ(order("legacy-done"), 6);

  listen();
  // Toggling an unknown id writes nothing.
  store->toggle_task("no-such-task");
  EXPECT_EQ(task_writes, 0);
}

// Deleting a task only sets the deleted flag on the task and its row. The payload stays exactly as
// before and the row keeps the personal section as its parent. The child stays live and still
// names the deleted parent, and this survives a reopen.
TEST_F(TaskOperationsTest, DeleteTaskKeepsThePayloadAndLeavesSubtasksLive) {
  NewTaskFields fields;
  fields.description = ref("details");
  const auto p = store->create_task("Parent", std::nullopt, std::nullopt, fields).value();
  tick();
  // The status is set before the snapshot, so the comparison below proves that deletion did not
  // reset it.
  set_status(p, "in_progress");
  const auto c = add("Child", p);
  const auto payload_before = stored("task", p);

  store->delete_task(p);
  tick();

  EXPECT_TRUE(task(p).deleted);
  EXPECT_TRUE(row("task", p).deleted);
  EXPECT_EQ(row("task", p).parent_id, personal);
  EXPECT_EQ(stored("task", p), payload_before);
  EXPECT_FALSE(task(c).deleted);
  EXPECT_EQ(task(c).parent_task_id, ref(p));

  std::vector<std::string> active;
  for (const auto& t : store->active_tasks()) active.push_back(t.id);
  // The deleted parent leaves the active list, but its child stays even though its parent is gone.
  EXPECT_EQ(active, std::vector<std::string>{c});

  listen();
  store->delete_task("no-such-task");
  EXPECT_EQ(task_writes, 0);

  // reopen rebuilds the store from the stored rows.
  reopen();
  EXPECT_TRUE(task(p).deleted);
  EXPECT_FALSE(task(c).deleted);
  EXPECT_EQ(task(c).parent_task_id, ref(p));
}

// ---------------------------------------------------------------- the list and the stored rows

TEST_F(TaskOperationsTest, ActiveTasksListsLiveTasksOfTheSelectionInDisplayOrder) {
  // Open tasks come first in ascending order, and done tasks follow. Child C (order 0) precedes
  // its parent B (order 1) because subtasks are sorted in the same flat list. Cancelled X (order
  // 5) counts as open, so it comes before done A. Deleted D never appears, and C and E, both at
  // order 0, list C first.
  const auto a = add("A");  // 0
  set_status(a, "done");
  const auto b = add("B");  // 1
  const auto c = add("C", b);  // 0
  const auto d = add("D");
  store->delete_task(d);
  tick();
  const auto x = add("X");
  set_status(x, "cancelled");  // cancelled is not done
  set_order(x, 5);
  const auto other = add_section("Other");
  const auto e = add("E", std::nullopt, other);  // 0, written after C

  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& t : store->active_tasks()) out.push_back(t.id);
    return out;
  };
  // The selected section filters active_tasks, and "all" merges every section.
  store->select_task_section(personal);
  EXPECT_EQ(ids(), (std::vector<std::string>{c, b, x, a}));
  store->select_task_section("all");
  EXPECT_EQ(ids(), (std::vector<std::string>{c, e, b, x, a}));
  store->select_task_section(other);
  EXPECT_EQ(ids(), (std::vector<std::string>{e}));
}

// The test builds a varied state: a scheduled task, reordered subtasks, a done task, an inbox
// task, a root task, a moved task, a cleared schedule and a deleted subtask. After reopening,
// every task's description string and every section field must match, and no row may change.
TEST_F(TaskOperationsTest, StoredRowsAgreeWithMemoryAfterARestart) {
  NewTaskFields fields;
  fields.scheduled_start = ref("2026-02-03T09:00:00.000Z");
  fields.scheduled_end = ref("2026-02-03T09:30:00.000Z");
  fields.scheduled_has_time = Field<bool>::of(true);
  const auto a = store->create_task("Call", std::nullopt, std::nullopt, fields).value();
  tick();
  const auto b = add("Plan");
  const auto b1 = add("Plan step", b);
  const auto b2 = add("Plan step two", b);
  place(b2, between(Ref::absent(), ref(b1)));
  place(a, to_status("done"));
  store->create_inbox_task("Quick");
  tick();
  store->create_root_task();
  tick();
  const auto work = add_section("Work");
  store->move_task_to_section(b, work);
  tick();
  TaskPatch clear;
  clear.scheduled_start = Field<std::string>::null();
  clear.scheduled_end = Field<std::string>::null();
  clear.scheduled_has_time = Field<bool>::null();
  clear.description = ref("later");
  patch(a, clear);
  store->delete_task(b1);
  tick();

  std::map<std::string, std::string> tasks_before;
  for (const auto& t : store->tasks()) tasks_before[t.id] = describe(t);
  const auto sections_before = store->task_sections();
  // There are six tasks, because tasks() also lists the deleted b1: a, b, b1, b2, the inbox task
  // and the root task.
  ASSERT_EQ(tasks_before.size(), 6u);
  const auto rows_before = revisions();

  reopen();

  std::map<std::string, std::string> tasks_after;
  for (const auto& t : store->tasks()) tasks_after[t.id] = describe(t);
  EXPECT_EQ(tasks_after, tasks_before);
  ASSERT_EQ(store->task_sections().size(), sections_before.size());
  // Sections are compared by position, so their order in the list must survive as well as each
  // field, including updated_at.
  for (std::size_t i = 0; i < sections_before.size(); ++i) {
    const auto& s = store->task_sections()[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.id, sections_before[i].id);
    EXPECT_EQ(s.name, sections_before[i].name);
    EXPECT_EQ(s.order, sections_before[i].order);
    EXPECT_EQ(s.deleted, sections_before[i].deleted);
    EXPECT_EQ(s.updated_at, sections_before[i].updated_at);
  }
  EXPECT_EQ(revisions(), rows_before);  // the restart itself wrote nothing
}

}  // namespace
}  // namespace wendrix
