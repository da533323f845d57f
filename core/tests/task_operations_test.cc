// Tests of the task and task-section operations of the workspace store, run
// against a real database file. Where it matters, what reached the database is
// checked too: by opening the stored row, or by reading everything back
// through a new store after a restart.
#include <gtest/gtest.h>

#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/envelope.h"
#include "core/random_id.h"
#include "core/task_rules.h"
#include "core/tests/store_fixture.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {

using OptS = std::optional<std::string>;
using Ref = Field<std::string>;

// Wraps an id as a set field. Neighbour and parent references in placements and patches take this
// form.
Ref ref(const std::string& id) { return Ref::of(id); }

// A drop between two neighbours (absent: not passed; null: passed, none there),
// optionally into another status.
Placement between(Ref previous, Ref next, std::optional<std::string> status = std::nullopt) {
  Placement p;
  p.status = std::move(status);
  // Absent and null neighbours are different cases for place_task. Both passed as null give order
  // 0 in PlaceTaskComputesTheOrderFromItsLiveNeighbours. An absent next after task C gives C's
  // order plus one.
  p.previous_id = std::move(previous);
  p.next_id = std::move(next);
  return p;
}
// A pure status change: no neighbours passed.
Placement to_status(std::optional<std::string> status) { return between(Ref::absent(), Ref::absent(), std::move(status)); }

// Renders a field in one of its three states, so a trace or a difference can tell an absent field
// from a null one and from a value. Precision 17 prints doubles such as 1.001 with enough digits
// to tell them from close neighbours. boolalpha prints true and false rather than 1 and 0.
template <class T>
std::string show(const Field<T>& f) {
  if (f.is_absent()) return "<absent>";
  if (!f.is_set()) return "null";
  std::ostringstream out;
  out << std::boolalpha << std::setprecision(17) << f.value;
  return out.str();
}

// Every member of a task as one line, so that two tasks compare field by field
// with a readable difference.
std::string describe(const Task& t) {
  // Also covers updatedAt and the deleted flag, so the restart test catches a timestamp or flag
  // that changes on reload, not only the visible fields.
  std::ostringstream out;
  out << t.id << " section=" << t.section_id.value_or("<none>") << " deleted=" << t.deleted
      << " updatedAt=" << t.updated_at << " title=" << show(t.title) << " completed=" << show(t.completed)
      << " status=" << show(t.status) << " order=" << show(t.order) << " parent=" << show(t.parent_task_id)
      << " start=" << show(t.scheduled_start) << " end=" << show(t.scheduled_end)
      << " hasTime=" << show(t.scheduled_has_time) << " description=" << show(t.description);
  return out.str();
}

// ordered_json keeps keys in insertion order. The returned list is therefore the order in which
// the store wrote the payload's keys, and comparing it checks both which keys exist and their
// order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& obj) {
  std::vector<std::string> out;
  for (const auto& [key, value] : obj.items()) out.push_back(key);
  return out;
}

// Builds on StoreTest, which supplies store, db, credentials, clock, tick and restart. Each helper
// calls one store operation and then tick. The lookups throw instead of asserting, so they can be
// used inside expressions.
class TaskOperationsTest : public testing::StoreTest {
 protected:
  // After bootstrap the store must be initialized and idle. The selected section at that point is
  // the default one that the tests call personal, and it must be a real section, not the "all"
  // pseudo-selection. The listener is installed last, so bootstrap writes are not counted.
  void SetUp() override {
    store->bootstrap();
    ASSERT_TRUE(store->initialized());
    ASSERT_EQ(store->sync_state(), "idle");
    personal = store->selected_task_section_id();
    ASSERT_NE(personal, "all");
    listen();
  }

  // Counts the writes that reach memory, per list.
  void listen() {
    task_writes = 0;
    section_writes = 0;
    // The listener receives the name of the member list that changed. Only "tasks" and
    // "taskSections" are counted, so notifications about any other member leave both counters
    // alone.
    store->set_change_listener([this](std::string_view member) {
      if (member == "tasks") ++task_writes;
      if (member == "taskSections") ++section_writes;
    });
  }
  // Restarts with the given system language, then installs the listener again with both counters
  // at zero. Counts taken after a restart therefore start fresh.
  void reopen(const std::string& language = "en-US") {
    restart(language);
    listen();
  }

  // A new task through create_task; fails the test when none is made.
  std::string add(const std::string& title, const OptS& parent = std::nullopt, const OptS& section = std::nullopt) {
    const auto id = store->create_task(title, parent, section);
    tick();
    if (!id) throw std::runtime_error("create_task made no task: " + title);
    return *id;
  }
  // A new section; it becomes the selected one.
  std::string add_section(const std::string& name) {
    const auto id = store->create_task_section(name);
    tick();
    if (!id) throw std::runtime_error("create_task_section made no section: " + name);
    return *id;
  }
  // Fields left absent in the patch are not touched by update_task, as
  // UpdateTaskReplacesNullableFieldsOnlyWhenGiven shows.
  void patch(const std::string& id, const TaskPatch& p) {
    store->update_task(id, p);
    tick();
  }
  // Writes an order directly, so tests can build exact sibling layouts (gaps, ties, negatives)
  // that appending alone never produces.
  void set_order(const std::string& id, double order) {
    TaskPatch p;
    p.order = Field<double>::of(order);
    patch(id, p);
  }
  void set_status(const std::string& id, const std::string& status) {
    TaskPatch p;
    p.status = Field<std::string>::of(status);
    patch(id, p);
  }
  void place(const std::string& id, const Placement& placement) {
    store->place_task(id, placement);
    tick();
  }

  // Returns the store's own task. Deleted tasks are found too; an unknown id throws.
  const Task& task(const std::string& id) {
    const auto* t = store->find_task(id);
    if (!t) throw std::runtime_error("no task " + id);
    return *t;
  }
  const TaskSection& section(const std::string& id) {
    const auto* s = store->find_section(id);
    if (!s) throw std::runtime_error("no section " + id);
    return *s;
  }
  // Throws when the order is null or absent, so no comparison ever reads the value of an unset
  // field.
  double order(const std::string& id) {
    const auto& t = task(id);
    if (!t.order.is_set()) throw std::runtime_error("task without order " + id);
    return t.order.value;
  }
  // Gives the effective status, not the stored field. For records without a valid status it is
  // derived from completed, as LegacyRecordsShowTheirEffectiveStatusAndAreNormalisedOnTheNextWrite
  // shows.
  std::string status(const std::string& id) { return effective_status(task(id)); }

  // The vault key is read from the credential store on every call. value() throws when the item is
  // missing, which fails the test.
  VaultKey key() { return import_vault_key(credentials->read(kVaultKeyItem).value()); }
  // Rows are keyed by kind and id joined with a colon, so a task row is "task:" followed by the
  // task id.
  Record row(const std::string& kind, const std::string& id) {
    auto r = db->get_record(kind + ":" + id);
    if (!r) throw std::runtime_error("no row " + kind + ":" + id);
    return *r;
  }
  // The payload as it is stored, opened with the vault key.
  nlohmann::ordered_json stored(const std::string& kind, const std::string& id) {
    const auto r = row(kind, id);
    return open_payload(key(), r.ciphertext, r.nonce);
  }
  // A row written as another device or an older version would have written it.
  void put_row(const std::string& kind, const std::string& id, const OptS& parent, const std::string& payload,
               bool deleted = false) {
    // Sealed with the same vault key the store uses, so the store can open it. The row goes
    // straight to the database, so the store sees it only after reload_local. For tasks the parent
    // passed is the section id, matching the parent_id the store's own task rows carry.
    const auto envelope = seal_text(key(), payload);
    Record r;
    r.pk = kind + ":" + id;
    r.id = id;
    r.kind = kind;
    r.parent_id = parent;
    r.ciphertext = envelope.ciphertext;
    r.nonce = envelope.nonce;
    r.revision = random_uuid();
    r.client_updated_at = iso_time(clock.now_ms());
    r.deleted = deleted;
    r.dirty = 0;
    db->put_record(r);
    tick();
  }
  // Revision of every row: a write anywhere changes it.
  std::map<std::string, std::string> revisions() {
    std::map<std::string, std::string> out;
    db->for_each_record([&](const Record& r) { out[r.pk] = r.revision; });
    return out;
  }

  std::string personal;
  int task_writes = 0;
  int section_writes = 0;
};

// ---------------------------------------------------------------- sections

TEST_F(TaskOperationsTest, CreateTaskSectionCountsDeletedSectionsForTheNextOrder) {
  // Sections at -1 (inbox), 0 (Personal) and 3 (deleted).
  put_row("task_section", "old-section", std::nullopt, R"({"name":"Old","order":3})", true);
  // put_row bypasses the store, so the deleted section appears in memory only after this reload.
  store->reload_local();
  ASSERT_TRUE(section("old-section").deleted);

  // The new order is the highest of all section orders plus one, deleted ones included: max(-1, 0,
  // 3) + 1 = 4. Counting live sections only would give 1.
  const auto id = store->create_task_section("Work");
  ASSERT_TRUE(id);
  EXPECT_EQ(section(*id).order, 4);
  EXPECT_EQ(section(*id).name, "Work");
  EXPECT_EQ(store->selected_task_section_id(), *id);

  std::vector<std::string> listed;
  for (const auto& s : store->task_sections()) listed.push_back(s.id);
  // Sections are listed by order whatever their deleted flag: -1, 0, 3, 4.
  EXPECT_EQ(listed, (std::vector<std::string>{kInboxSectionId, personal, "old-section", *id}));

  const auto payload = stored("task_section", *id);
  EXPECT_EQ(payload, nlohmann::ordered_json::parse(R"({"name":"Work","order":4})"));
  EXPECT_FALSE(row("task_section", *id).deleted);
  // A section row has no parent, unlike a task row, whose parent is its section.
  EXPECT_FALSE(row("task_section", *id).parent_id.has_value());

  // After a restart the order and flag are read back from the row.
  reopen();
  EXPECT_EQ(section(*id).order, 4);
  EXPECT_FALSE(section(*id).deleted);
}

// With "all" selected there is no section to put a new task in, so create_task falls back to the
// inbox. A deleted inbox is revived, with its fixed name and order -1, rather than left deleted,
// and the selection stays on "all".
TEST_F(TaskOperationsTest, DeletedInboxComesBackWhenATaskIsCreatedUnderAll) {
  store->select_task_section("all");
  store->delete_task_section(kInboxSectionId);
  tick();
  ASSERT_TRUE(section(kInboxSectionId).deleted);

  const auto id = add("Buy milk");
  EXPECT_EQ(task(id).section_id, kInboxSectionId);
  EXPECT_FALSE(section(kInboxSectionId).deleted);
  EXPECT_EQ(section(kInboxSectionId).order, -1);
  EXPECT_EQ(section(kInboxSectionId).name, "Unsorted");
  // Order -1 sorts the revived inbox ahead of Personal at 0.
  EXPECT_EQ(store->task_sections().front().id, kInboxSectionId);
  EXPECT_EQ(store->selected_task_section_id(), "all");

  EXPECT_FALSE(row("task_section", kInboxSectionId).deleted);
  EXPECT_EQ(stored("task_section", kInboxSectionId),
            nlohmann::ordered_json::parse(R"({"name":"Unsorted","order":-1})"));
  // The task row's parent is its section, here the revived inbox.
  EXPECT_EQ(row("task", id).parent_id, kInboxSectionId);
}

// The inbox name follows the system language only when the inbox is written anew. A restart in
// another language must leave a live inbox, and every row, untouched.
TEST_F(TaskOperationsTest, InboxTakesTheSystemLanguageNameWhenItIsRewritten) {
  const auto before = revisions();
  reopen("ru-RU");
  EXPECT_EQ(section(kInboxSectionId).name, "Unsorted");  // a live inbox is not rewritten
  // Identical revisions: the restart in another language wrote no row at all.
  EXPECT_EQ(revisions(), before);

  store->delete_task_section(kInboxSectionId);
  tick();
  // create_inbox_task revives the deleted inbox too, and the name it writes is the one for the
  // ru-RU language, not the name the inbox had before.
  const auto id = store->create_inbox_task("Позвонить");
  ASSERT_TRUE(id);
  EXPECT_FALSE(section(kInboxSectionId).deleted);
  EXPECT_EQ(section(kInboxSectionId).name, "Несортированные");
  EXPECT_EQ(section(kInboxSectionId).order, -1);
  EXPECT_EQ(task(*id).section_id, kInboxSectionId);
}

// Work gets order 1, after Personal at 0 and the inbox at -1. Blank names and unknown ids are
// ignored without a write. A deleted section can still be renamed, and it stays deleted.
TEST_F(TaskOperationsTest, RenameTaskSectionTrimsAndKeepsOrderAndDeletedFlag) {
  const auto work = add_section("Work");
  ASSERT_EQ(section(work).order, 1);

  // Leading spaces and the trailing space and newline are trimmed away.
  store->rename_task_section(work, "  Deep work \n");
  tick();
  EXPECT_EQ(section(work).name, "Deep work");
  EXPECT_EQ(section(work).order, 1);
  EXPECT_EQ(stored("task_section", work), nlohmann::ordered_json::parse(R"({"name":"Deep work","order":1})"));

  // The counter is reset here so that only the three ignored renames below are counted.
  section_writes = 0;
  const auto before = revisions();
  store->rename_task_section(work, "   ");
  store->rename_task_section(work, "");
  store->rename_task_section("no-such-section", "Other");
  EXPECT_EQ(section(work).name, "Deep work");
  EXPECT_EQ(section_writes, 0);
  EXPECT_EQ(revisions(), before);

  store->delete_task_section(work);
  tick();
  store->rename_task_section(work, "Archive");
  EXPECT_EQ(section(work).name, "Archive");
  EXPECT_TRUE(section(work).deleted);
  EXPECT_EQ(section(work).order, 1);
  // The rename of a deleted section rewrites its row with the deleted flag kept.
  EXPECT_TRUE(row("task_section", work).deleted);
}

// Personal holds a chain A > B > C, a done task D and an already deleted E, and W sits in Work.
// Deleting Personal must delete every live task in it, at any depth and whatever its status, and
// no task of another section.
TEST_F(TaskOperationsTest, DeleteTaskSectionDeletesAllItsLiveTasksAndResetsTheSelection) {
  const auto a = add("A");
  const auto b = add("B", a);
  const auto c = add("C", b);
  const auto d = add("D");
  set_status(d, "done");
  const auto e = add("E");
  store->delete_task(e);
  tick();
  const auto work = add_section("Work");
  const auto w = add("W", std::nullopt, work);
  // add_section left Work selected. Selecting Personal again makes the deletion also reset the
  // selection.
  store->select_task_section(personal);
  // E's revision before the section delete, to show its row is not written a second time.
  const auto e_revision = row("task", e).revision;

  store->delete_task_section(personal);
  tick();

  for (const auto& id : {a, b, c, d}) {
    SCOPED_TRACE(task(id).title.value);
    EXPECT_TRUE(task(id).deleted);
    EXPECT_TRUE(row("task", id).deleted);
  }
  // The payloads are rewritten unchanged.
  EXPECT_EQ(stored("task", b)["parentTaskId"], a);
  EXPECT_EQ(stored("task", c)["parentTaskId"], b);
  EXPECT_EQ(stored("task", d)["status"], "done");
  EXPECT_EQ(row("task", e).revision, e_revision);  // already deleted: not rewritten
  EXPECT_FALSE(task(w).deleted);
  EXPECT_TRUE(section(personal).deleted);
  EXPECT_EQ(section(personal).name, "Personal");
  EXPECT_EQ(section(personal).order, 0);
  // The deleted section was the selected one, so the selection falls back to "all".
  EXPECT_EQ(store->selected_task_section_id(), "all");

  // Deleting a section that is not selected leaves the selection alone;
  // an unknown id does nothing.
  const auto other = add_section("Other");
  store->select_task_section(work);
  store->delete_task_section(other);
  EXPECT_EQ(store->selected_task_section_id(), work);
  const auto before = revisions();
  // An unknown section id writes no row.
  store->delete_task_section("no-such-section");
  EXPECT_EQ(revisions(), before);

  // After the restart the deleted flags come from the rows. E was deleted earlier, so all five
  // read as deleted.
  reopen();
  for (const auto& id : {a, b, c, d, e}) EXPECT_TRUE(task(id).deleted) << task(id).title.value;
  EXPECT_FALSE(task(w).deleted);
  EXPECT_TRUE(section(personal).deleted);
  EXPECT_TRUE(section(other).deleted);
  EXPECT_FALSE(section(work).deleted);
}

// ---------------------------------------------------------------- creating tasks

TEST_F(TaskOperationsTest, CreateTaskAppendsAtTheEndOfItsSiblings) {
  // The appended order is one more than the highest live sibling, where siblings share both parent
  // and section. The title "  First  " is trimmed to "First".
  const auto r0 = add("  First  ");
  const auto r1 = add("Second");
  EXPECT_EQ(order(r0), 0);
  EXPECT_EQ(order(r1), 1);
  EXPECT_EQ(task(r0).title.value, "First");

  // With no sibling yet, a subtask starts at 0, like the first root task.
  const auto s0 = add("Sub 0", r0);
  EXPECT_EQ(order(s0), 0);  // the first subtask
  const auto s1 = add("Sub 1", r0);
  const auto s2 = add("Sub 2", r0);
  ASSERT_EQ(order(s1), 1);
  ASSERT_EQ(order(s2), 2);
  const auto s3 = add("Sub 3", r0);
  EXPECT_EQ(order(s3), 3);  // after 0, 1, 2
  EXPECT_EQ(order(add("Third")), 2);  // subtasks are not root siblings

  const auto other = add_section("Other");
  EXPECT_EQ(order(add("Elsewhere", std::nullopt, other)), 0);  // siblings are per section

  // s3 held 3. Once it is deleted the live siblings are 0, 1 and 2, so the next subtask gets 2 + 1
  // = 3 again.
  store->delete_task(s3);
  tick();
  EXPECT_EQ(order(add("Sub 4", r0, personal)), 3);  // deleted siblings do not count

  const auto& sub = task(s1);
  EXPECT_EQ(sub.section_id, personal);  // subtasks live in their parent's section
  EXPECT_EQ(sub.parent_task_id, ref(r0));
  EXPECT_EQ(status(s1), "new");
  // The row's parent is the section, while the parent task is kept in the payload.
  EXPECT_EQ(row("task", s1).parent_id, personal);

  // Nothing optional was passed: no schedule, no description.
  const auto payload = stored("task", r0);
  // Schedule and description keys are left out, not written as null, while parentTaskId is written
  // as null for a root task.
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"title", "completed", "status", "order", "parentTaskId"}));
  EXPECT_EQ(payload["title"], "First");
  EXPECT_EQ(payload["completed"], false);
  EXPECT_EQ(payload["status"], "new");
  EXPECT_EQ(payload["order"], 0);
  EXPECT_TRUE(payload["parentTaskId"].is_null());
  EXPECT_EQ(stored("task", s1)["parentTaskId"], r0);
}

TEST_F(TaskOperationsTest, CreateTaskWithABlankTitleOrMissingSectionWritesNothing) {
  // Gone is deleted at once and Personal selected again, so the default section is live. listen()
  // resets the counters so that creating and deleting Gone is not counted.
  const auto gone = add_section("Gone");
  store->delete_task_section(gone);
  store->select_task_section(personal);
  listen();
  const auto before = revisions();
  const auto count = store->tasks().size();

  const std::vector<std::pair<std::string, OptS>> cases = {
      {"   ", std::nullopt},           {"\t\n", "all"},
      {"", personal},                 {"Task", "no-such-section"},
      {"Task", gone},  // a deleted section counts as missing
  };
  for (const auto& [title, section_id] : cases) {
    SCOPED_TRACE("title='" + title + "' section=" + section_id.value_or("<selected>"));
    // A nullopt section means the selected one, which the trace shows as "<selected>".
    EXPECT_FALSE(store->create_task(title, std::nullopt, section_id).has_value());
  }
  EXPECT_EQ(store->tasks().size(), count);
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(section_writes, 0);
  EXPECT_EQ(revisions(), before);
}

// A field given as null is written as a JSON null key, while an absent field leaves its key out.
// The given keys follow the fixed ones in the order scheduledStart, scheduledEnd,
// scheduledHasTime, description.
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
  // In memory the fields match what was passed, the null end included.
  EXPECT_EQ(task(*id).scheduled_start, fields.scheduled_start);
  EXPECT_EQ(task(*id).scheduled_end, Field<std::string>::null());
  EXPECT_EQ(task(*id).description, fields.description);
}

// create_scheduled_task trims the title and appends after the existing root tasks. It sets
// scheduledHasTime true unless false is passed, and leaves the description absent.
TEST_F(TaskOperationsTest, CreateScheduledTaskUsesTheSelectedSectionElseTheInbox) {
  const auto first = add("First");
  const auto id = store->create_scheduled_task("  Meeting ", "2026-02-03T09:00:00.000Z", "2026-02-03T10:00:00.000Z");
  tick();
  ASSERT_TRUE(id);
  EXPECT_EQ(task(*id).section_id, personal);
  EXPECT_EQ(task(*id).title.value, "Meeting");
  // First is at 0, so the meeting gets 0 + 1 = 1.
  EXPECT_EQ(order(*id), order(first) + 1);  // appended, not at the top
  EXPECT_EQ(task(*id).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(task(*id).scheduled_start, ref("2026-02-03T09:00:00.000Z"));
  EXPECT_EQ(task(*id).scheduled_end, ref("2026-02-03T10:00:00.000Z"));
  EXPECT_EQ(task(*id).scheduled_has_time, Field<bool>::of(true));
  EXPECT_TRUE(task(*id).description.is_absent());

  store->select_task_section("all");
  // Under "all" the task goes to the inbox, the same fallback create_task uses. The trailing false
  // is the has-time flag.
  const auto day = store->create_scheduled_task("Holiday", "2026-02-04T00:00:00.000Z", "2026-02-05T00:00:00.000Z", false);
  ASSERT_TRUE(day);
  EXPECT_EQ(task(*day).section_id, kInboxSectionId);
  EXPECT_EQ(task(*day).scheduled_has_time, Field<bool>::of(false));
  EXPECT_EQ(stored("task", *day)["scheduledHasTime"], false);

  // A blank title returns no id.
  EXPECT_FALSE(store->create_scheduled_task("  ", "2026-02-04T00:00:00.000Z", "2026-02-05T00:00:00.000Z"));
}

// The cases fit order = min(lowest root order, 0) - 1. So {3, 5} gives min(3, 0) - 1 = -1, {-4, 2}
// gives -5, and both an empty list and {0} give -1.
TEST_F(TaskOperationsTest, CreateRootTaskPutsAnEmptyTaskAtTheTopAndFocusesIt) {
  struct Case {
    std::vector<double> root_orders;
    double expected;
  };
  const std::vector<Case> cases = {{{3, 5}, -1}, {{-4, 2}, -5}, {{}, -1}, {{0}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.root_orders));
    // Each case gets a fresh section, which add_section also selects, so roots from earlier cases
    // are never siblings.
    const auto sec = add_section("Section " + ::testing::PrintToString(c.root_orders));
    for (const double o : c.root_orders) {
      const auto t = add("Root");
      set_order(t, o);
      // A subtask at -10 would set the result if subtasks counted as siblings.
      set_order(add("Sub", t), -10);  // subtasks are not root siblings
    }
    const auto id = store->create_root_task();
    tick();
    ASSERT_TRUE(id);
    const auto& t = task(*id);
    EXPECT_EQ(t.section_id, sec);
    EXPECT_EQ(order(*id), c.expected);
    // Title and description are empty strings, not null or absent, so both keys are stored.
    EXPECT_EQ(t.title, Field<std::string>::of(""));
    EXPECT_EQ(t.description, Field<std::string>::of(""));
    EXPECT_EQ(t.parent_task_id, Field<std::string>::null());
    EXPECT_EQ(status(*id), "new");
    EXPECT_EQ(store->focus_task_id(), *id);
  }
  // value() throws if no task is focused, which fails the test.
  const auto last = store->focus_task_id().value();
  EXPECT_EQ(keys_of(stored("task", last)),
            (std::vector<std::string>{"title", "completed", "status", "order", "parentTaskId", "description"}));

  store->select_task_section("all");
  // Under "all" the root task goes to the inbox and is still focused.
  const auto id = store->create_root_task();
  ASSERT_TRUE(id);
  EXPECT_EQ(task(*id).section_id, kInboxSectionId);
  EXPECT_EQ(store->focus_task_id(), *id);
}

// The inbox has roots at 0 and -2, a subtask at -7, and Personal has a task. Only inbox roots
// count, so the new task gets -2 - 1 = -3.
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
  // The description is an empty string, as with create_root_task.
  EXPECT_EQ(task(*id).description, Field<std::string>::of(""));
  EXPECT_EQ(task(*id).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(status(*id), "new");
  EXPECT_EQ(store->selected_task_section_id(), personal);  // the selection is not touched
  EXPECT_EQ(row("task", *id).parent_id, kInboxSectionId);

  listen();
  const auto before = revisions();
  // A title of whitespace only creates nothing and writes no row.
  EXPECT_FALSE(store->create_inbox_task(" \t "));
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);
}

// ---------------------------------------------------------------- update_task

TEST_F(TaskOperationsTest, UpdateTaskNeverBlanksTheTitle) {
  // A blank, null or absent title keeps the old one; a title that is given is trimmed.
  const auto id = add("Original");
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
    EXPECT_EQ(stored("task", id)["title"], c.expected);
  }
}

// completed is true only for "done". A valid status wins over completed. completed decides only
// when the status is null or not a known value ("finished" here): true gives done, false gives
// new. An absent status keeps the current "new".
TEST_F(TaskOperationsTest, UpdateTaskStatusDerivesCompleted) {
  const auto id = add("Task");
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
    // The reset runs before every case, so each case starts from "new" and the absent-status case
    // reads that value.
    set_status(id, "new");
    TaskPatch p;
    p.status = c.status;
    p.completed = c.completed;
    patch(id, p);
    EXPECT_EQ(task(id).status, Field<std::string>::of(c.expected_status));
    EXPECT_EQ(task(id).completed, Field<bool>::of(c.expected_completed));
    // The order 4.5 set above must survive every status write.
    EXPECT_EQ(order(id), 4.5);
    const auto payload = stored("task", id);
    EXPECT_EQ(payload["status"], c.expected_status);
    EXPECT_EQ(payload["completed"], c.expected_completed);
  }
}

// In a patch, an absent field keeps its value, null clears it, and a value replaces it.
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
  // A root task made through create_task has a null parent.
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
  // Nulls clear the fields in memory and are stored as JSON nulls. The description, absent from
  // this patch, keeps "second".
  patch(id, clear);
  const auto payload = stored("task", id);
  EXPECT_TRUE(payload["scheduledStart"].is_null());
  EXPECT_TRUE(payload["scheduledEnd"].is_null());
  EXPECT_TRUE(payload["scheduledHasTime"].is_null());
  EXPECT_TRUE(payload["parentTaskId"].is_null());
  EXPECT_EQ(payload["description"], "second");
  EXPECT_EQ(payload["title"], "Renamed");
  EXPECT_EQ(task(id).scheduled_start, Field<std::string>::null());
}

TEST_F(TaskOperationsTest, UpdateTaskKeepsTheSectionAndTheDeletedFlag) {
  const auto id = add("Task");
  store->delete_task(id);
  tick();
  // update_task finds deleted tasks too. Writing keeps the deleted flag and the row's section
  // parent.
  set_status(id, "done");  // a deleted task is still found and stays deleted
  EXPECT_TRUE(task(id).deleted);
  EXPECT_EQ(status(id), "done");
  EXPECT_TRUE(row("task", id).deleted);
  EXPECT_EQ(row("task", id).parent_id, personal);
  EXPECT_EQ(stored("task", id)["status"], "done");

  listen();
  const auto before = revisions();
  // An unknown id sends no notification and writes no row.
  set_status("no-such-task", "done");
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);
}

// Rows as another device or an older version would write them. When the status is missing, null or
// unknown ("someday", "archived"), completed decides; when both are missing, the task reads as
// new.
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
  for (const auto& c : cases) put_row("task", c.id, personal, c.payload);
  // reload_local picks up the rows directly written above. listen() then clears the counts, so
  // only the patches below are counted.
  store->reload_local();
  listen();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(status(c.id), c.expected);
    // Only done counts as not open.
    EXPECT_EQ(is_open_status(status(c.id)), c.expected != "done");
    TaskPatch touch;
    touch.description = ref("seen");
    // Touching an unrelated field rewrites the whole payload, with status and completed made
    // consistent with the effective status.
    patch(c.id, touch);
    const auto payload = stored("task", c.id);
    EXPECT_EQ(payload["status"], c.expected);
    EXPECT_EQ(payload["completed"], c.expected == "done");
    EXPECT_EQ(payload["title"], task(c.id).title.value);
  }
  // One write per patched row.
  EXPECT_EQ(task_writes, static_cast<int>(cases.size()));
}

// ---------------------------------------------------------------- place_task

TEST_F(TaskOperationsTest, PlaceTaskBetweenTooCloseNeighboursRenumbersEverySibling) {
  const auto a = add("A");  // 0
  const auto b = add("B");  // 1
  const auto c = add("C");
  set_order(c, 1.0005);
  set_status(c, "done");  // renumbering spans statuses
  const auto d = add("D");
  set_order(d, 2);
  const auto m = add("M");
  set_order(m, 4);
  const auto sub = add("Sub", a);  // 0, not a root sibling
  const auto before = revisions();
  listen();

  // Expected result: A 0, B 1, M 2, C 3, D 4.
  place(m, between(ref(b), ref(c)));

  EXPECT_EQ(order(a), 0);
  EXPECT_EQ(order(b), 1);
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(c), 3);
  EXPECT_EQ(order(d), 4);
  EXPECT_EQ(order(sub), 0);
  EXPECT_EQ(status(c), "done");
  EXPECT_EQ(status(m), "new");
  // Only tasks whose order changed were written.
  EXPECT_EQ(task_writes, 3);
  // The three writes are M from 4 to 2, C from 1.0005 to 3 and D from 2 to 4. A, B and Sub keep
  // their revisions.
  const auto after = revisions();
  for (const auto& id : {a, b, sub}) EXPECT_EQ(after.at("task:" + id), before.at("task:" + id)) << task(id).title.value;

  // After the restart the renumbered orders come back from the rows.
  reopen();
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(c), 3);
  EXPECT_EQ(order(d), 4);
}

// Equal neighbours have no midpoint distinct from both, so the siblings are renumbered instead.
// The result is the same 0 to 4 sequence as with close neighbours.
TEST_F(TaskOperationsTest, PlaceTaskBetweenEqualNeighboursRenumbersInsteadOfDuplicating) {
  const auto a = add("A");  // 0
  const auto b = add("B");  // 1
  const auto c = add("C");
  set_order(c, 1);  // equal to B, written after it
  const auto d = add("D");
  set_order(d, 2);
  const auto m = add("M");
  set_order(m, 9);

  place(m, between(ref(b), ref(c)));

  EXPECT_EQ(order(a), 0);
  EXPECT_EQ(order(b), 1);
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(c), 3);
  EXPECT_EQ(order(d), 4);
}

// A neighbour that is the task itself, deleted, unknown or absent counts as missing. With only
// next the order is next - 1; with only previous it is previous + 1; with neither it is 0; with
// both it is their midpoint.
TEST_F(TaskOperationsTest, PlaceTaskComputesTheOrderFromItsLiveNeighbours) {
  const auto a = add("A");
  set_order(a, 1);
  const auto b = add("B");
  set_order(b, 1.002);
  const auto c = add("C");
  set_order(c, 3);
  const auto gone = add("Gone");
  set_order(gone, 10);
  store->delete_task(gone);
  tick();
  const auto m = add("M");

  struct Case {
    std::string name;
    Ref previous;
    Ref next;
    double expected;
  };
  const std::vector<Case> cases = {
      {"midpoint", ref(a), ref(b), 1.001},
      {"empty list: both passed as null", Ref::null(), Ref::null(), 0},
      {"after the last", ref(c), Ref::absent(), 4},
      {"before the first", Ref::absent(), ref(a), 0},
      {"previous is the task itself", ref(m), ref(a), 0},
      {"next is the task itself", ref(c), ref(m), 4},
      {"previous is deleted", ref(gone), Ref::absent(), 0},
      {"next is deleted", ref(a), ref(gone), 2},
      {"previous is unknown", ref("no-such-task"), ref(b), 0.002},
      {"wide gap", ref(a), ref(c), 2},
  };
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.name);
    // M is reset to 7 before every case; its old order never enters the result.
    set_order(m, 7);
    listen();
    // Worked cases: the midpoint is (1 + 1.002) / 2 = 1.001. An unknown previous leaves next B, so
    // 1.002 - 1 = 0.002. A deleted next leaves A, so 1 + 1 = 2. A deleted previous with no next
    // leaves nothing, so 0.
    place(m, between(c_.previous, c_.next));
    // The near-equality check allows a few units of rounding, since 1.001 and 0.002 come out of
    // floating-point arithmetic.
    EXPECT_DOUBLE_EQ(order(m), c_.expected);
    EXPECT_EQ(task_writes, 1);  // the moved task only
    EXPECT_EQ(order(a), 1);
    EXPECT_EQ(order(b), 1.002);
    EXPECT_EQ(order(c), 3);
    EXPECT_DOUBLE_EQ(stored("task", m)["order"].get<double>(), c_.expected);
  }
}

TEST_F(TaskOperationsTest, PlaceTaskRenumbersOnlyTheSelectedSectionsRootTasks) {
  const auto a = add("A");  // 0
  const auto b = add("B");  // 1
  const auto m = add("M");
  set_order(m, 5);
  const auto other = add_section("Other");
  const auto x = add("X", std::nullopt, other);
  set_order(x, 1);  // same order as B, written after it
  const auto y = add("Y", std::nullopt, other);
  set_order(y, 3);

  // One section selected: X is not in the sibling list, so M goes right after B.
  store->select_task_section(personal);
  const auto before = revisions();
  // With Personal selected, X is not in the sibling list and counts as missing. M therefore goes
  // to B + 1 = 2, without renumbering.
  place(m, between(ref(b), ref(x)));
  EXPECT_EQ(order(a), 0);
  EXPECT_EQ(order(b), 1);
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(x), 1);
  EXPECT_EQ(order(y), 3);
  const auto after = revisions();
  for (const auto& id : {a, b, x, y}) EXPECT_EQ(after.at("task:" + id), before.at("task:" + id)) << task(id).title.value;

  // "all" selected: the root tasks of every section share one list.
  set_order(m, 5);
  // With "all" selected, X at 1 ties with B, so the shared root list is renumbered: A 0, B 1, M 2,
  // X 3, Y 4.
  store->select_task_section("all");
  place(m, between(ref(b), ref(x)));
  EXPECT_EQ(order(a), 0);
  EXPECT_EQ(order(b), 1);
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(x), 3);
  EXPECT_EQ(order(y), 4);
  EXPECT_EQ(task(x).section_id, other);  // renumbering never moves a task
  EXPECT_EQ(task(m).section_id, personal);
}

TEST_F(TaskOperationsTest, PlaceTaskRenumbersSubtasksAmongTheirOwnSiblingsWhateverIsSelected) {
  const auto p = add("P");  // 0
  const auto r = add("R");  // 1
  const auto s0 = add("S0", p);  // 0
  const auto s1 = add("S1", p);
  set_order(s1, 0.0005);
  const auto s2 = add("S2", p);
  set_order(s2, 3);
  const auto q = add("Q");  // 2
  const auto q0 = add("Q0", q);  // 0
  add_section("Elsewhere");  // selected: the subtasks' section is not shown
  const auto before = revisions();

  // S1 at 0.0005 is too close to S0 at 0, so P's subtasks are renumbered S0 0, S2 1, S1 2. The
  // selected section plays no part, and tasks that are not P's children keep their revisions.
  place(s2, between(ref(s0), ref(s1)));

  EXPECT_EQ(order(s0), 0);
  EXPECT_EQ(order(s2), 1);
  EXPECT_EQ(order(s1), 2);
  const auto after = revisions();
  for (const auto& id : {p, r, q, q0, s0}) EXPECT_EQ(after.at("task:" + id), before.at("task:" + id)) << task(id).title.value;
  // Placing a task does not change its parent.
  EXPECT_EQ(task(s2).parent_task_id, ref(p));
}

TEST_F(TaskOperationsTest, PlaceTaskWithoutNeighboursChangesOnlyTheStatus) {
  const auto a = add("A");  // 0
  const auto before_m = add("Before M");
  set_order(before_m, 1.5);
  const auto m = add("M");
  set_order(m, 2.5);
  listen();

  // With neither neighbour passed, only the status changes; the order stays at 2.5.
  place(m, to_status("in_progress"));
  EXPECT_EQ(status(m), "in_progress");
  // completed follows the status: false for in_progress, true for done.
  EXPECT_EQ(task(m).completed, Field<bool>::of(false));
  EXPECT_EQ(order(m), 2.5);

  place(m, to_status("done"));
  EXPECT_EQ(status(m), "done");
  EXPECT_EQ(task(m).completed, Field<bool>::of(true));
  EXPECT_EQ(order(m), 2.5);
  EXPECT_EQ(stored("task", m)["completed"], true);
  EXPECT_EQ(task_writes, 2);

  // Nothing changes: nothing is written.
  place(m, to_status("done"));
  place(m, to_status(std::nullopt));
  place(m, between(ref(before_m), Ref::absent(), "done"));  // 1.5 + 1 = 2.5
  // All three placements compute the state the task already has, so none of them writes.
  EXPECT_EQ(task_writes, 2);

  // Status and position in one write, as a drop onto a board column does.
  place(m, between(Ref::absent(), ref(a), "cancelled"));
  EXPECT_EQ(task_writes, 3);
  EXPECT_EQ(status(m), "cancelled");
  // Placed before A at 0 with no previous, M gets 0 - 1 = -1.
  EXPECT_EQ(order(m), -1);
  EXPECT_EQ(task(m).completed, Field<bool>::of(false));

  // A deleted or unknown task is not placed.
  store->delete_task(a);
  tick();
  listen();
  const auto revisions_before = revisions();
  // A deleted task is not placed, even with both neighbours null and a new status given.
  place(a, between(Ref::null(), Ref::null(), "done"));
  place("no-such-task", to_status("done"));
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), revisions_before);
  EXPECT_EQ(status(a), "new");
}

// ---------------------------------------------------------------- move_task_to_section

TEST_F(TaskOperationsTest, MoveSubtaskWithTwoLevelsOfDescendantsToAnotherSection) {
  // T moves with its live descendants C1, C2 and G and becomes a root at the top of Target.
  // Target's roots are at 2 and -3, so T gets -3 - 1 = -4. Descendants keep their parents and
  // orders. The deleted DX, and GX below it, stay behind.
  const auto root = add("Root");
  const auto t = add("T", root);      // 0
  const auto u = add("U", root);      // 1
  const auto c1 = add("C1", t);       // 0
  const auto c2 = add("C2", t);       // 1
  const auto g = add("G", c1);        // 0
  set_order(g, 0.5);
  const auto dx = add("DX", t);       // 2
  const auto gx = add("GX", dx);      // 0, below a deleted task
  store->delete_task(dx);
  tick();
  set_status(t, "in_progress");
  const auto target = add_section("Target");
  const auto x1 = add("X1", std::nullopt, target);
  set_order(x1, 2);
  const auto x2 = add("X2", std::nullopt, target);
  set_order(x2, -3);
  add("X2 child", x2, target);  // subtasks do not count for the top
  listen();

  store->move_task_to_section(t, target);

  EXPECT_EQ(task_writes, 4);  // T, C1, G, C2
  EXPECT_EQ(task(t).section_id, target);
  EXPECT_EQ(task(t).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(order(t), -4);
  EXPECT_EQ(task(t).title.value, "T");
  EXPECT_EQ(status(t), "in_progress");

  struct Expected {
    std::string id;
    std::string parent;
    double order;
  };
  for (const auto& e : std::vector<Expected>{{c1, t, 0}, {c2, t, 1}, {g, c1, 0.5}}) {
    SCOPED_TRACE(task(e.id).title.value);
    EXPECT_EQ(task(e.id).section_id, target);
    EXPECT_EQ(task(e.id).parent_task_id, ref(e.parent));
    EXPECT_EQ(order(e.id), e.order);
  }
  // What stays behind.
  EXPECT_EQ(task(root).section_id, personal);
  EXPECT_EQ(task(u).section_id, personal);
  EXPECT_EQ(task(u).parent_task_id, ref(root));
  // U keeps order 1: siblings left behind are not renumbered.
  EXPECT_EQ(order(u), 1);
  EXPECT_EQ(task(dx).section_id, personal);
  EXPECT_EQ(task(gx).section_id, personal);

  // After the restart, sections and row parents are read back from the rows.
  reopen();
  for (const auto& id : {t, c1, c2, g}) {
    SCOPED_TRACE(task(id).title.value);
    EXPECT_EQ(task(id).section_id, target);
    EXPECT_EQ(row("task", id).parent_id, target);
  }
  EXPECT_EQ(task(t).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(order(t), -4);
  EXPECT_EQ(task(g).parent_task_id, ref(c1));
  EXPECT_EQ(order(g), 0.5);
}

TEST_F(TaskOperationsTest, MoveTaskToSectionNeedsALiveTaskAndALiveSection) {
  // A deleted or unknown task, or a deleted or unknown section, must leave every row and counter
  // as it was.
  const auto live = add("Live");
  const auto gone = add("Gone");
  store->delete_task(gone);
  const auto target = add_section("Target");
  const auto closed = add_section("Closed");
  store->delete_task_section(closed);
  tick();
  listen();
  const auto before = revisions();

  const std::vector<std::pair<std::string, std::string>> cases = {
      {gone, target}, {live, closed}, {live, "no-such-section"}, {"no-such-task", target}};
  // Each pair is tried in turn, and none of them writes.
  for (const auto& [task_id, section_id] : cases) store->move_task_to_section(task_id, section_id);

  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);
  EXPECT_EQ(task(live).section_id, personal);
}

TEST_F(TaskOperationsTest, MoveTaskOntoItsOwnSectionPutsItAtTheTopAsARootTask) {
  // Moving a task to its own section still makes it a root at the top, computed from the other
  // roots. A at 0 gives M -1, and M's own -3 is ignored.
  const auto a = add("A");  // 0
  const auto m = add("M");
  set_order(m, -3);  // already first: its own order does not count
  store->move_task_to_section(m, personal);
  tick();
  EXPECT_EQ(order(m), -1);
  EXPECT_EQ(task(m).section_id, personal);

  const auto sub = add("Sub", a);
  // The subtask becomes a root. The roots are A at 0 and M at -1, so it gets -2.
  store->move_task_to_section(sub, personal);
  tick();
  EXPECT_EQ(task(sub).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(order(sub), -2);
}

// ---------------------------------------------------------------- toggle and delete

TEST_F(TaskOperationsTest, ToggleTaskSwitchesBetweenDoneAndNew) {
  // A legacy row that is done only through completed, toggled at the end.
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
  // Every open status toggles to done, and done toggles back to new. The order 2.25 is kept each
  // time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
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

  // An effective status of done toggles to new, and the write stores the status explicitly.
  store->toggle_task("legacy-done");
  EXPECT_EQ(status("legacy-done"), "new");
  EXPECT_EQ(stored("task", "legacy-done")["status"], "new");
  EXPECT_EQ(order("legacy-done"), 6);

  listen();
  // An unknown id causes no write.
  store->toggle_task("no-such-task");
  EXPECT_EQ(task_writes, 0);
}

// Deletion only sets the flag. The payload is stored unchanged, and a live child keeps its
// reference to the deleted parent.
TEST_F(TaskOperationsTest, DeleteTaskKeepsThePayloadAndLeavesSubtasksLive) {
  NewTaskFields fields;
  fields.description = ref("details");
  const auto p = store->create_task("Parent", std::nullopt, std::nullopt, fields).value();
  tick();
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
  // The deleted parent is left out of active_tasks, while its live child stays.
  EXPECT_EQ(active, std::vector<std::string>{c});

  listen();
  store->delete_task("no-such-task");
  EXPECT_EQ(task_writes, 0);

  reopen();
  EXPECT_TRUE(task(p).deleted);
  EXPECT_FALSE(task(c).deleted);
  EXPECT_EQ(task(c).parent_task_id, ref(p));
}

// ---------------------------------------------------------------- the list and the stored rows

TEST_F(TaskOperationsTest, ActiveTasksListsLiveTasksOfTheSelectionInDisplayOrder) {
  // active_tasks lists live tasks of the selection, subtasks included. Open tasks come in
  // ascending order and done tasks come last; tasks with equal orders keep write order.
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
  store->select_task_section(personal);
  // C (0), B (1) and the cancelled X (5), which counts as open, come first. A is done, so it comes
  // last despite its order of 0.
  EXPECT_EQ(ids(), (std::vector<std::string>{c, b, x, a}));
  store->select_task_section("all");
  // Under "all", C and E tie at 0, and C, written first, comes first.
  EXPECT_EQ(ids(), (std::vector<std::string>{c, e, b, x, a}));
  store->select_task_section(other);
  // With Other selected only E is listed.
  EXPECT_EQ(ids(), (std::vector<std::string>{e}));
}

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
  // Six tasks: Call, Plan, both plan steps, Quick and the root task. The deleted step is included,
  // since tasks() lists deleted tasks too.
  ASSERT_EQ(tasks_before.size(), 6u);
  const auto rows_before = revisions();

  reopen();

  std::map<std::string, std::string> tasks_after;
  for (const auto& t : store->tasks()) tasks_after[t.id] = describe(t);
  // Every field of every task, including updatedAt and the deleted flag, must read the same from
  // the rows as it did in memory.
  EXPECT_EQ(tasks_after, tasks_before);
  ASSERT_EQ(store->task_sections().size(), sections_before.size());
  // Sections are compared pairwise by position, so their listing order must also survive the
  // restart.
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
