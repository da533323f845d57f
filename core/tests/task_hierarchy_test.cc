// The task hierarchy stays a tree: a parent that would close a loop is
// refused, and links that loop or run very deep after a sync (rows written
// by another device) never hang or crash an operation.
#include "core/tests/task_operations_fixture.h"

namespace wendrix {
namespace {

using namespace wendrix::testing;

// The message of the std::invalid_argument that `run` throws; fails the test when it throws none.
template <class Run>
std::string refusal(Run run) {
  try {
    run();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  ADD_FAILURE() << "accepted";
  return "";
}

class TaskHierarchyTest : public TaskOperationsTest {
 protected:
  // A task row as another device would have pushed it: `parent` may be anything.
  void put_task(const std::string& id, const std::string& section, const std::optional<std::string>& parent,
                double order = 0) {
    nlohmann::ordered_json payload = {{"title", "Synced " + id}, {"completed", false}, {"status", "new"},
                                      {"order", order}};
    payload["parentTaskId"] = parent ? nlohmann::ordered_json(*parent) : nlohmann::ordered_json(nullptr);
    put_row("task", id, section, payload.dump());
  }
  TaskPatch parent_patch(const Field<std::string>& parent) {
    TaskPatch p;
    p.parent_task_id = parent;
    return p;
  }
};

TEST_F(TaskHierarchyTest, UpdateTaskRefusesAParentThatIsNotATaskOfTheTreeElsewhere) {
  const auto root = add("Root");
  const auto child = add("Child", root);
  const auto grandchild = add("Grandchild", child);
  const auto other = add("Other");
  const auto gone = add("Gone");
  store->delete_task(gone);
  tick();
  const auto work = add_section("Work");
  const auto elsewhere = add("Elsewhere", std::nullopt, work);
  listen();
  const auto before = revisions();

  const struct {
    std::string task;
    std::string parent;
    std::string message;
  } cases[] = {
      {root, root, "A task cannot be its own parent task"},
      {root, child, "The task " + child + " is a subtask of this task and cannot become its parent: move it out first"},
      {root, grandchild,
       "The task " + grandchild + " is a subtask of this task and cannot become its parent: move it out first"},
      {child, grandchild,
       "The task " + grandchild + " is a subtask of this task and cannot become its parent: move it out first"},
      {other, "no-such-task", "There is no task no-such-task to be the parent task"},
      {other, gone, "The parent task " + gone + " is deleted: choose a task that is not deleted"},
      {other, elsewhere, "The parent task is in another section: move the task to section " + work +
                             " first (moveTaskToSection)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(task(c.task).title.value + " under " + c.parent);
    EXPECT_EQ(refusal([&] { store->update_task(c.task, parent_patch(ref(c.parent))); }), c.message);
  }
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);

  // What stays allowed: a task of the same section outside the subtree, the
  // parent it already has, and no parent at all.
  patch(other, parent_patch(ref(grandchild)));
  EXPECT_EQ(task(other).parent_task_id, ref(grandchild));
  patch(grandchild, parent_patch(ref(child)));
  patch(child, parent_patch(Field<std::string>::null()));
  EXPECT_EQ(task(child).parent_task_id, Field<std::string>::null());
  patch(root, parent_patch(ref(other)));  // `other` now hangs below `child`, which left `root`
  EXPECT_EQ(task(root).parent_task_id, ref(other));
}

TEST_F(TaskHierarchyTest, AParentLoopFromAnotherDeviceIsMovedWithoutHangingAndKeepsTheUnchangedParent) {
  // a -> b -> a, and c its own parent, with d below a: rows as a sync stores them.
  put_task("a", personal, "b");
  put_task("b", personal, "a");
  put_task("c", personal, "c");
  put_task("d", personal, "a", 1);
  store->reload_local();
  const auto target = add_section("Target");
  listen();

  store->move_task_to_section("a", target);
  tick();
  EXPECT_EQ(task_writes, 3);  // a, then b and d once each
  EXPECT_EQ(task("a").section_id, target);
  EXPECT_EQ(task("a").parent_task_id, Field<std::string>::null());  // the loop is broken here
  EXPECT_EQ(task("b").section_id, target);
  EXPECT_EQ(task("b").parent_task_id, ref("a"));
  EXPECT_EQ(task("d").section_id, target);

  store->move_task_to_section("c", target);
  tick();
  EXPECT_EQ(task("c").section_id, target);
  EXPECT_EQ(task("c").parent_task_id, Field<std::string>::null());

  // A patch that leaves a looping parent as it is still writes; a new loop is refused.
  put_task("e", personal, "f");
  put_task("f", personal, "e");
  store->reload_local();
  TaskPatch keep = parent_patch(ref("f"));
  keep.title = ref("Renamed in a loop");
  patch("e", keep);
  EXPECT_EQ(task("e").title.value, "Renamed in a loop");
  patch("f", parent_patch(ref("e")));  // unchanged, so not checked again
  const auto fresh = add("Fresh", std::nullopt, personal);
  patch("e", parent_patch(ref(fresh)));
  EXPECT_EQ(task("e").parent_task_id, ref(fresh));
  EXPECT_EQ(refusal([&] { store->update_task(fresh, parent_patch(ref("f"))); }),
            "The task f is a subtask of this task and cannot become its parent: move it out first");
}

TEST(TaskHierarchyWalks, AVeryDeepChainOrLoopNeedsNoStack) {
  // Deeper than any recursion over the chain could go on a thread's stack.
  constexpr int kDepth = 100000;
  std::vector<Task> tasks(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    tasks[i].id = "deep-" + std::to_string(i);
    tasks[i].parent_task_id = i == 0 ? Field<std::string>::null() : Ref::of("deep-" + std::to_string(i - 1));
  }
  const std::string bottom = "deep-" + std::to_string(kDepth - 1);
  const auto below = live_descendants(tasks, "deep-0");
  ASSERT_EQ(below.size(), static_cast<std::size_t>(kDepth - 1));
  for (std::size_t i = 0; i < below.size(); ++i) ASSERT_EQ(below[i], i + 1);  // parents before children
  EXPECT_TRUE(is_self_or_ancestor(tasks, "deep-0", bottom));
  EXPECT_TRUE(is_self_or_ancestor(tasks, bottom, bottom));
  EXPECT_FALSE(is_self_or_ancestor(tasks, "deep-5", "deep-4"));
  EXPECT_FALSE(is_self_or_ancestor(tasks, "no-such-task", bottom));

  // Closed into one loop: every walk still ends, and meets each task once.
  tasks[0].parent_task_id = Ref::of(bottom);
  const auto round = live_descendants(tasks, "deep-0");
  EXPECT_EQ(round.size(), static_cast<std::size_t>(kDepth - 1));
  EXPECT_EQ(live_descendants(tasks, bottom).size(), static_cast<std::size_t>(kDepth - 1));
  EXPECT_TRUE(is_self_or_ancestor(tasks, "deep-0", "deep-7"));
  EXPECT_FALSE(is_self_or_ancestor(tasks, "no-such-task", "deep-7"));

  // A deleted level hides what is below it.
  tasks[10].deleted = true;
  EXPECT_EQ(live_descendants(tasks, "deep-0").size(), 9u);
}

TEST_F(TaskHierarchyTest, MoveTaskToSectionCarriesADeepChainAndADeletedLevelHidesWhatIsBelowIt) {
  constexpr int kDepth = 500;
  std::string parent = add("Level 0");
  const auto top = parent;
  std::vector<std::string> chain{top};
  for (int i = 1; i < kDepth; ++i) chain.push_back(parent = add("Level " + std::to_string(i), parent));
  const auto target = add_section("Target");
  listen();

  store->move_task_to_section(chain[1], target);
  EXPECT_EQ(task_writes, kDepth - 1);
  EXPECT_EQ(task(top).section_id, personal);
  for (int i = 1; i < kDepth; ++i) ASSERT_EQ(task(chain[i]).section_id, target) << i;
  EXPECT_EQ(task(chain[2]).parent_task_id, Ref::of(chain[1]));

  store->delete_task(chain[250]);
  tick();
  listen();
  store->move_task_to_section(chain[1], personal);
  EXPECT_EQ(task_writes, 249);  // levels 1 to 249; the deleted one and everything under it stay
  EXPECT_EQ(task(chain[249]).section_id, personal);
  EXPECT_EQ(task(chain[251]).section_id, target);
}

TEST_F(TaskHierarchyTest, ASubtaskLivesInItsParentsSection) {
  const auto work = add_section("Work");
  const auto parent = add("Parent", std::nullopt, work);
  store->select_task_section("all");

  const auto sub = store->create_task("Sub", parent);
  ASSERT_TRUE(sub);
  EXPECT_EQ(task(*sub).section_id, work);
  EXPECT_EQ(row("task", *sub).parent_id, work);
  EXPECT_EQ(order(*sub), 0);

  store->select_task_section(personal);
  const auto second = store->create_task("Second", parent);
  EXPECT_EQ(task(second.value()).section_id, work);
  EXPECT_EQ(order(*second), 1);
  EXPECT_EQ(task(store->create_task("Under all", parent, "all").value()).section_id, work);
  EXPECT_EQ(task(store->create_task("Named", parent, work).value()).section_id, work);

  const auto gone = add("Gone", std::nullopt, work);
  store->delete_task(gone);
  tick();
  listen();
  const auto before = revisions();
  EXPECT_EQ(refusal([&] { store->create_task("Sub", parent, personal); }),
            "A subtask lives in its parent's section: leave the section out or give " + work);
  EXPECT_EQ(refusal([&] { store->create_task("Sub", "no-such-task"); }),
            "There is no task no-such-task to be the parent task");
  EXPECT_EQ(refusal([&] { store->create_task("Sub", gone); }),
            "The parent task " + gone + " is deleted: choose a task that is not deleted");
  EXPECT_FALSE(store->create_task("   ", "no-such-task"));  // a blank title stays a silent no-op
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);
}

}  // namespace
}  // namespace wendrix
