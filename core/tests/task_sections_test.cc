// Task-section operations of the workspace store.
#include "core/tests/task_operations_fixture.h"

namespace wendrix {
namespace {

using namespace wendrix::testing;

// The deleted row at order 3 still counts: the next order is max(-1, 0, 3) + 1 = 4.
// task_sections() lists deleted sections too, sorted by order.
TEST_F(TaskOperationsTest, CreateTaskSectionCountsDeletedSectionsForTheNextOrder) {
  // Sections at -1 (inbox), 0 (Personal) and 3 (deleted).
  put_row("task_section", "old-section", std::nullopt, R"({"name":"Old","order":3})", true);
  store->reload_local();
  ASSERT_TRUE(section("old-section").deleted);

  const auto id = store->create_task_section("Work");
  ASSERT_TRUE(id);
  EXPECT_EQ(section(*id).order, 4);
  EXPECT_EQ(section(*id).name, "Work");
  // Creating a section also selects it.
  EXPECT_EQ(store->selected_task_section_id(), *id);

  std::vector<std::string> listed;
  for (const auto& s : store->task_sections()) listed.push_back(s.id);
  EXPECT_EQ(listed, (std::vector<std::string>{kInboxSectionId, personal, "old-section", *id}));

  const auto payload = stored("task_section", *id);
  // The stored section payload holds only name and order. The deleted flag and parent are row
  // data.
  EXPECT_EQ(payload, nlohmann::ordered_json::parse(R"({"name":"Work","order":4})"));
  EXPECT_FALSE(row("task_section", *id).deleted);
  EXPECT_FALSE(row("task_section", *id).parent_id.has_value());

  reopen();
  EXPECT_EQ(section(*id).order, 4);
  EXPECT_FALSE(section(*id).deleted);
}

// A task created while "all" is selected goes to the inbox. A deleted inbox is restored with order
// -1 and its name, and the selection stays "all".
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
  EXPECT_EQ(store->task_sections().front().id, kInboxSectionId);
  EXPECT_EQ(store->selected_task_section_id(), "all");

  EXPECT_FALSE(row("task_section", kInboxSectionId).deleted);
  EXPECT_EQ(stored("task_section", kInboxSectionId),
            nlohmann::ordered_json::parse(R"({"name":"Unsorted","order":-1})"));
  // The task row's parent_id is the section id.
  EXPECT_EQ(row("task", id).parent_id, kInboxSectionId);
}

TEST_F(TaskOperationsTest, InboxTakesTheSystemLanguageNameWhenItIsRewritten) {
  const auto before = revisions();
  // Reopening under ru-RU leaves a live inbox's stored name as it is and writes no row.
  reopen("ru-RU");
  EXPECT_EQ(section(kInboxSectionId).name, "Unsorted");  // a live inbox is not rewritten
  EXPECT_EQ(revisions(), before);

  store->delete_task_section(kInboxSectionId);
  tick();
  // Restoring the deleted inbox through create_inbox_task writes it under the ru-RU name.
  const auto id = store->create_inbox_task("Позвонить");
  ASSERT_TRUE(id);
  EXPECT_FALSE(section(kInboxSectionId).deleted);
  EXPECT_EQ(section(kInboxSectionId).name, "Несортированные");
  EXPECT_EQ(section(kInboxSectionId).order, -1);
  EXPECT_EQ(task(*id).section_id, kInboxSectionId);
}

TEST_F(TaskOperationsTest, RenameTaskSectionTrimsAndKeepsOrderAndDeletedFlag) {
  const auto work = add_section("Work");
  // Work gets order 1, after the inbox at -1 and Personal at 0.
  ASSERT_EQ(section(work).order, 1);

  // Leading and trailing whitespace, including the newline, is trimmed before saving.
  store->rename_task_section(work, "  Deep work \n");
  tick();
  EXPECT_EQ(section(work).name, "Deep work");
  EXPECT_EQ(section(work).order, 1);
  EXPECT_EQ(stored("task_section", work), nlohmann::ordered_json::parse(R"({"name":"Deep work","order":1})"));

  // section_writes is zeroed so that the three calls below can be shown to write nothing: names
  // that are blank after trimming and an unknown id are ignored.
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
  // Renaming a deleted section works, but it leaves the section deleted and keeps its order.
  store->rename_task_section(work, "Archive");
  EXPECT_EQ(section(work).name, "Archive");
  EXPECT_TRUE(section(work).deleted);
  EXPECT_EQ(section(work).order, 1);
  EXPECT_TRUE(row("task_section", work).deleted);
}

// Deleting Personal marks its live tasks deleted at every depth and of any status. Already-deleted
// E keeps its revision, and W in Work is untouched. Because Personal was selected, the selection
// falls back to "all".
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
  store->select_task_section(personal);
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
  EXPECT_EQ(store->selected_task_section_id(), "all");

  // Deleting a section that is not selected leaves the selection alone;
  // an unknown id does nothing.
  const auto other = add_section("Other");
  store->select_task_section(work);
  store->delete_task_section(other);
  EXPECT_EQ(store->selected_task_section_id(), work);
  const auto before = revisions();
  store->delete_task_section("no-such-section");
  EXPECT_EQ(revisions(), before);

  // After reopening, all the deletions read back from storage, and Work stays live.
  reopen();
  for (const auto& id : {a, b, c, d, e}) EXPECT_TRUE(task(id).deleted) << task(id).title.value;
  EXPECT_FALSE(task(w).deleted);
  EXPECT_TRUE(section(personal).deleted);
  EXPECT_TRUE(section(other).deleted);
  EXPECT_FALSE(section(work).deleted);
}

}  // namespace
}  // namespace wendrix
