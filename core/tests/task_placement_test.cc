// Placing tasks between neighbours, renumbering, and moving them between sections.
#include "core/tests/task_operations_fixture.h"

namespace wendrix {
namespace {

using namespace wendrix::testing;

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

  // The root siblings in order are A 0, B 1, C 1.0005, D 2, with M itself left out. B and C are
  // less than 0.001 apart, so no midpoint is used. Instead every root sibling is renumbered 0, 1,
  // 2, … with M slotted after B, giving A, B, M, C, D.
  place(m, between(ref(b), ref(c)));

  EXPECT_EQ(order(a), 0);
  EXPECT_EQ(order(b), 1);
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(c), 3);
  EXPECT_EQ(order(d), 4);
  // Sub is a child of A, so it is not in the root sibling list and keeps its order.
  EXPECT_EQ(order(sub), 0);
  // Done C is ranked by its order among open tasks and is not moved to the end, so renumbering
  // goes by order alone and ignores status.
  EXPECT_EQ(status(c), "done");
  EXPECT_EQ(status(m), "new");
  // Only tasks whose order changed were written.
  EXPECT_EQ(task_writes, 3);
  // The three writes are M (4 to 2), C (1.0005 to 3) and D (2 to 4). A and B already hold 0 and 1,
  // so their revisions must match the earlier snapshot.
  const auto after = revisions();
  for (const auto& id : {a, b, sub}) EXPECT_EQ(after.at("task:" + id), before.at("task:" + id)) << task(id).title.value;

  // Reading back after reopen() shows the new orders were stored, not only held in the loaded
  // list.
  reopen();
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(c), 3);
  EXPECT_EQ(order(d), 4);
}

// B and C both have order 1, which needs_renumbering treats like a too-small gap. Because C was
// written after B, the list is A, B, C, D, and M lands third.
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

// Each case computes M's order with order_between from the live neighbours. A ref that is M
// itself, deleted or unknown counts as no neighbour. For example, "next is deleted" leaves only A
// at 1, so M gets 1 + 1 = 2, and "previous is unknown" leaves only B at 1.002, so M gets 1.002 - 1
// = 0.002.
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
    // M is reset to 7 before each case so that every placement starts from the same state.
    // task_writes is then expected to be 1, so the reset is not among the counted writes.
    set_order(m, 7);
    listen();
    place(m, between(c_.previous, c_.next));
    EXPECT_DOUBLE_EQ(order(m), c_.expected);
    // No pair of neighbours here is within 0.001 of each other (A and B are 0.002 apart), so no
    // case renumbers and only M is written.
    EXPECT_EQ(task_writes, 1);  // the moved task only
    EXPECT_EQ(order(a), 1);
    EXPECT_EQ(order(b), 1.002);
    EXPECT_EQ(order(c), 3);
    // The stored payload is checked as well as the loaded task, so the computed order really
    // reached storage.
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
  // With Personal selected, X is not a sibling, so next counts as absent and M gets B's 1 + 1 = 2.
  // No pair is too close, so A, B, X and Y keep their revisions.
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
  store->select_task_section("all");
  // Under "all" the root siblings are A 0, B 1, X 1, Y 3. B and X are equal, so the list A, B, M,
  // X, Y is renumbered 0 to 4 across both sections.
  place(m, between(ref(b), ref(x)));
  EXPECT_EQ(order(a), 0);
  EXPECT_EQ(order(b), 1);
  EXPECT_EQ(order(m), 2);
  EXPECT_EQ(order(x), 3);
  EXPECT_EQ(order(y), 4);
  EXPECT_EQ(task(x).section_id, other);  // renumbering never moves a task
  EXPECT_EQ(task(m).section_id, personal);
}

// P's children are S0 0, S1 0.0005 and S2 3. Placing S2 between the first two hits a gap under
// 0.001, so only P's children become S0 0, S2 1, S1 2. The root tasks and Q's child keep their
// revisions, although a different section is selected.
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

  place(s2, between(ref(s0), ref(s1)));

  EXPECT_EQ(order(s0), 0);
  EXPECT_EQ(order(s2), 1);
  EXPECT_EQ(order(s1), 2);
  const auto after = revisions();
  for (const auto& id : {p, r, q, q0, s0}) EXPECT_EQ(after.at("task:" + id), before.at("task:" + id)) << task(id).title.value;
  // Renumbering keeps the moved subtask under the same parent.
  EXPECT_EQ(task(s2).parent_task_id, ref(p));
}

TEST_F(TaskOperationsTest, PlaceTaskWithoutNeighboursChangesOnlyTheStatus) {
  const auto a = add("A");  // 0
  const auto before_m = add("Before M");
  set_order(before_m, 1.5);
  const auto m = add("M");
  set_order(m, 2.5);
  listen();

  // A status-only placement keeps the order. completed follows the status: it is false here and
  // true only for "done".
  place(m, to_status("in_progress"));
  EXPECT_EQ(status(m), "in_progress");
  EXPECT_EQ(task(m).completed, Field<bool>::of(false));
  EXPECT_EQ(order(m), 2.5);

  place(m, to_status("done"));
  EXPECT_EQ(status(m), "done");
  EXPECT_EQ(task(m).completed, Field<bool>::of(true));
  EXPECT_EQ(order(m), 2.5);
  // completed is also written to the stored payload. The two status changes account for the two
  // writes.
  EXPECT_EQ(stored("task", m)["completed"], true);
  EXPECT_EQ(task_writes, 2);

  // Nothing changes: nothing is written.
  place(m, to_status("done"));
  place(m, to_status(std::nullopt));
  place(m, between(ref(before_m), Ref::absent(), "done"));  // 1.5 + 1 = 2.5
  EXPECT_EQ(task_writes, 2);

  // Status and position in one write, as a drop onto a board column does.
  place(m, between(Ref::absent(), ref(a), "cancelled"));
  EXPECT_EQ(task_writes, 3);
  EXPECT_EQ(status(m), "cancelled");
  EXPECT_EQ(order(m), -1);
  EXPECT_EQ(task(m).completed, Field<bool>::of(false));

  // A deleted or unknown task is not placed.
  store->delete_task(a);
  tick();
  listen();
  const auto revisions_before = revisions();
  // A deleted task is refused even when both neighbours are passed as null. Its status stays "new"
  // and no revision moves.
  place(a, between(Ref::null(), Ref::null(), "done"));
  place("no-such-task", to_status("done"));
  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), revisions_before);
  EXPECT_EQ(status(a), "new");
}

// ---------------------------------------------------------------- move_task_to_section

TEST_F(TaskOperationsTest, MoveSubtaskWithTwoLevelsOfDescendantsToAnotherSection) {
  // T is moved as a whole subtree. It becomes a root task of Target and its descendants keep their
  // parents and orders. Target's root orders are 2 and -3, with the child of X2 not counted, so
  // order_at_top gives min(-3, 0) - 1 = -4. Deleted DX and its child GX are not moved.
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
  // U keeps order 1: the siblings T leaves behind are not renumbered.
  EXPECT_EQ(task(u).section_id, personal);
  EXPECT_EQ(task(u).parent_task_id, ref(root));
  EXPECT_EQ(order(u), 1);
  EXPECT_EQ(task(dx).section_id, personal);
  EXPECT_EQ(task(gx).section_id, personal);

  reopen();
  for (const auto& id : {t, c1, c2, g}) {
    SCOPED_TRACE(task(id).title.value);
    EXPECT_EQ(task(id).section_id, target);
    // Each moved row's parent_id is the section id, even for subtasks, whose parent task is kept
    // in the payload instead.
    EXPECT_EQ(row("task", id).parent_id, target);
  }
  EXPECT_EQ(task(t).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(order(t), -4);
  EXPECT_EQ(task(g).parent_task_id, ref(c1));
  EXPECT_EQ(order(g), 0.5);
}

// Each pair has something missing: a deleted task, a deleted section, an unknown section or an
// unknown task. None of them may write anything or change any revision.
TEST_F(TaskOperationsTest, MoveTaskToSectionNeedsALiveTaskAndALiveSection) {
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
  for (const auto& [task_id, section_id] : cases) store->move_task_to_section(task_id, section_id);

  EXPECT_EQ(task_writes, 0);
  EXPECT_EQ(revisions(), before);
  EXPECT_EQ(task(live).section_id, personal);
}

TEST_F(TaskOperationsTest, MoveTaskOntoItsOwnSectionPutsItAtTheTopAsARootTask) {
  const auto a = add("A");  // 0
  const auto m = add("M");
  set_order(m, -3);  // already first: its own order does not count
  // M's own -3 is left out, so the only sibling is A at 0 and order_at_top gives min(0, 0) - 1 =
  // -1, even though M already sorted first.
  store->move_task_to_section(m, personal);
  tick();
  EXPECT_EQ(order(m), -1);
  EXPECT_EQ(task(m).section_id, personal);

  const auto sub = add("Sub", a);
  // Moving a subtask into its own section still detaches it from its parent. The root orders are
  // now A 0 and M -1, so Sub gets -2.
  store->move_task_to_section(sub, personal);
  tick();
  EXPECT_EQ(task(sub).parent_task_id, Field<std::string>::null());
  EXPECT_EQ(order(sub), -2);
}

}  // namespace
}  // namespace wendrix
