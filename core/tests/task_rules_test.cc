// Tests of the pure task rules: statuses, the task payload, order arithmetic
// and the order of the task list.
#include "core/task_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wendrix {
namespace {

using OptS = std::optional<std::string>;
using OptB = std::optional<bool>;
using OptD = std::optional<double>;

// Builds a task whose title is its id, in a fixed section. updated_at matters only as the last
// tie-break in active_task_less, and parent and completed default to null and absent.
Task make_task(const std::string& id, Field<std::string> status, Field<double> order,
               Field<std::string> parent = Field<std::string>::null(), Field<bool> completed = Field<bool>::absent(),
               const std::string& updated_at = "2026-01-01T00:00:00.000Z") {
  Task t;
  t.id = id;
  t.section_id = "section";
  t.updated_at = updated_at;
  t.title = Field<std::string>::of(id);
  t.completed = completed;
  t.status = status;
  t.order = order;
  t.parent_task_id = parent;
  return t;
}

// These are shorthands that wrap a value as a present Field.
Field<std::string> S(const std::string& v) { return Field<std::string>::of(v); }
Field<double> D(double v) { return Field<double>::of(v); }

std::vector<std::string> ids_of(const std::vector<Task>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.id);
  return out;
}

// Collects keys in insertion order, which nlohmann::ordered_json keeps, so tests can check the
// order in which payload fields are written.
std::vector<std::string> keys_of(const nlohmann::ordered_json& obj) {
  std::vector<std::string> out;
  for (const auto& [key, value] : obj.items()) out.push_back(key);
  return out;
}

// ---------------------------------------------------------------- statuses

TEST(TaskStatus, NormalizeTaskStatusPrefersAValidStatusAndFallsBackOnCompleted) {
  struct Case {
    OptS status;
    OptB completed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"new", true, "new"},                  // a valid status wins over `completed`
      {"in_progress", true, "in_progress"},  //
      {"done", false, "done"},               //
      {"deferred", std::nullopt, "deferred"},
      {"cancelled", true, "cancelled"},
      {std::nullopt, true, "done"},  // records from before statuses existed
      {std::nullopt, false, "new"},
      {std::nullopt, std::nullopt, "new"},
      {"archived", true, "done"},  // unknown text falls back too
      {"archived", false, "new"},
      {"", true, "done"},
      {"Done", false, "new"},  // values are case-sensitive
      {"done ", std::nullopt, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("status=" + c.status.value_or("<none>") + " completed=" +
                 (c.completed ? (*c.completed ? "true" : "false") : "<none>"));
    EXPECT_EQ(normalize_task_status(c.status, c.completed), c.expected);
  }
}

TEST(TaskStatus, StatusesComeInBoardOrderAndOnlyDoneAndCancelledAreClosed) {
  const std::vector<std::pair<std::string, bool>> expected = {
      {"new", true}, {"in_progress", true}, {"done", false}, {"deferred", true}, {"cancelled", false}};
  // The size check uses ASSERT so that the loop below never indexes past the end of kTaskStatuses.
  ASSERT_EQ(kTaskStatuses.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(kTaskStatuses[i], expected[i].first);
    EXPECT_EQ(is_open_status(expected[i].first), expected[i].second);
  }
}

// ---------------------------------------------------------------- payload

TEST(TaskPayload, WritesEveryFieldInTheFixedOrder) {
  // Fields are assigned in a scrambled order so the test shows the payload order comes from
  // build_task_payload and not from assignment.
  Task t;
  t.id = "t1";
  t.section_id = "s1";
  t.description = S("notes");
  t.scheduled_has_time = Field<bool>::of(true);
  t.scheduled_end = S("2026-03-01T10:00:00.000Z");
  t.scheduled_start = S("2026-03-01T09:00:00.000Z");
  t.parent_task_id = S("p1");
  t.order = D(2.5);
  t.status = S("in_progress");
  t.completed = Field<bool>::of(false);
  t.title = S("Write report");

  const auto payload = build_task_payload(t);
  // id, sectionId and updatedAt are absent from the key list, as the later checks confirm.
  EXPECT_EQ(keys_of(payload),
            (std::vector<std::string>{"title", "completed", "status", "order", "parentTaskId", "scheduledStart",
                                      "scheduledEnd", "scheduledHasTime", "description"}));
  EXPECT_EQ(payload["title"], "Write report");
  EXPECT_EQ(payload["completed"], false);
  EXPECT_EQ(payload["status"], "in_progress");
  EXPECT_EQ(payload["order"].get<double>(), 2.5);
  EXPECT_EQ(payload["parentTaskId"], "p1");
  EXPECT_EQ(payload["scheduledStart"], "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(payload["scheduledEnd"], "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(payload["scheduledHasTime"], true);
  EXPECT_EQ(payload["description"], "notes");
  // The item's own id, section and stamps are row data, not payload.
  EXPECT_FALSE(payload.contains("id"));
  EXPECT_FALSE(payload.contains("sectionId"));
  EXPECT_FALSE(payload.contains("updatedAt"));
}

// An absent field is left out of the payload, while a null field is written as JSON null. Present
// but falsy values, such as an empty title and order 0, are still written.
TEST(TaskPayload, LeavesAbsentFieldsOutAndKeepsNullFieldsAsNull) {
  Task t;
  t.id = "t1";
  t.title = S("");
  t.order = D(0);
  t.parent_task_id = Field<std::string>::null();
  t.scheduled_start = Field<std::string>::null();
  t.scheduled_end = Field<std::string>::null();
  t.scheduled_has_time = Field<bool>::null();
  // status, completed and description absent

  const auto payload = build_task_payload(t);
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"title", "completed", "status", "order", "parentTaskId",
                                                        "scheduledStart", "scheduledEnd", "scheduledHasTime"}));
  EXPECT_EQ(payload["title"], "");
  EXPECT_TRUE(payload["parentTaskId"].is_null());
  EXPECT_TRUE(payload["scheduledStart"].is_null());
  EXPECT_TRUE(payload["scheduledEnd"].is_null());
  EXPECT_TRUE(payload["scheduledHasTime"].is_null());

  Task bare;  // nothing set: only the derived status pair is written
  EXPECT_EQ(keys_of(build_task_payload(bare)), (std::vector<std::string>{"completed", "status"}));
}

// Status is normalized the same way as normalize_task_status, with a null status handled like an
// absent one. completed is then rewritten from the result: it is true only for "done", so
// "cancelled" with completed true yields false.
TEST(TaskPayload, StatusIsTheEffectiveOneAndCompletedAgreesWithIt) {
  struct Case {
    Field<std::string> status;
    Field<bool> completed;
    std::string status_out;
    bool completed_out;
  };
  const std::vector<Case> cases = {
      {S("done"), Field<bool>::of(false), "done", true},
      {S("cancelled"), Field<bool>::of(true), "cancelled", false},
      {S("in_progress"), Field<bool>::of(true), "in_progress", false},
      {S("deferred"), Field<bool>::absent(), "deferred", false},
      {Field<std::string>::absent(), Field<bool>::of(true), "done", true},
      {Field<std::string>::null(), Field<bool>::of(true), "done", true},
      {S("archived"), Field<bool>::of(false), "new", false},
      {S("archived"), Field<bool>::null(), "new", false},
      {Field<std::string>::absent(), Field<bool>::absent(), "new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("expecting " + c.status_out);
    Task t;
    t.status = c.status;
    t.completed = c.completed;
    const auto payload = build_task_payload(t);
    EXPECT_EQ(payload["status"], c.status_out);
    EXPECT_EQ(payload["completed"], c.completed_out);
  }
}

TEST(TaskPayload, OrdersSurviveTheJsonTextExactly) {
  // 1.0000000000000002 is the double just above 1. It shows that dump and parse keep every bit,
  // because EXPECT_EQ compares exactly.
  for (const double order : {0.0, -1.0, 4.0, -5.0, 1.0005, 1.001, 0.1, -2.75, 1.0000000000000002, 123456789.125}) {
    SCOPED_TRACE(order);
    Task t;
    t.order = D(order);
    const auto text = build_task_payload(t).dump();
    EXPECT_EQ(nlohmann::json::parse(text)["order"].get<double>(), order);
  }
}

// ---------------------------------------------------------------- order arithmetic

TEST(TaskOrder, OrderBetweenNeighbours) {
  struct Case {
    OptD previous;
    OptD next;
    double expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 0},  // empty list
      {std::nullopt, 5, 4},             // before the first
      {std::nullopt, -0.5, -1.5},
      {3, std::nullopt, 4},  // after the last
      {-2.5, std::nullopt, -1.5},
      {1, 1.002, 1.001},  // midpoint
      {-1, 0, -0.5},
      {2, 3, 2.5},
      {-4, 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p=" << (c.previous ? std::to_string(*c.previous) : "none")
                                      << " n=" << (c.next ? std::to_string(*c.next) : "none"));
    EXPECT_DOUBLE_EQ(order_between(c.previous, c.next), c.expected);
  }
}

// A renumber is needed only when both neighbours exist and next - previous is at most 0.001. Equal
// or reversed neighbours give a gap of 0 or less, so they also renumber.
TEST(TaskOrder, NeedsRenumberingOnlyWhenBothNeighboursAreTooClose) {
  struct Case {
    OptD previous;
    OptD next;
    bool expected;
  };
  const std::vector<Case> cases = {
      {1, 1.0005, true},  // closer than 0.001
      {1, 1.002, false},  // room for a midpoint
      {1, 1, true},       // equal neighbours
      {2, 1, true},       // out of order
      {0, 0.001, true},   // exactly 0.001 apart still renumbers
      {0, 0.0011, false},
      {-3, 5, false},
      {std::nullopt, 1, false},  // a missing neighbour never renumbers
      {1, std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p=" << (c.previous ? std::to_string(*c.previous) : "none")
                                      << " n=" << (c.next ? std::to_string(*c.next) : "none"));
    EXPECT_EQ(needs_renumbering(c.previous, c.next), c.expected);
  }
}

// The result is max(largest sibling, -1) + 1. An empty list counts as -1 and gives 0, and {-5, -3}
// gives max(-3, -1) + 1 = 0.
TEST(TaskOrder, OrderAtEndIsOneAfterTheLargestTakenAsAtLeastMinusOne) {
  struct Case {
    std::vector<double> siblings;
    double expected;
  };
  const std::vector<Case> cases = {
      {{}, 0},           // first child gets 0
      {{0, 1, 2}, 3},    // after subtasks 0, 1, 2
      {{2, 0, 1}, 3},    // input order does not matter
      {{-5, -3}, 0},     // largest taken as at least -1
      {{-1}, 0},         //
      {{2.5}, 3.5},      //
      {{7, -10, 3}, 8},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.siblings));
    EXPECT_DOUBLE_EQ(order_at_end(c.siblings), c.expected);
  }
}

// The result is min(smallest sibling, 0) - 1. {3, 5} gives min(3, 0) - 1 = -1, and {0.5, -0.5}
// gives -0.5 - 1 = -1.5.
TEST(TaskOrder, OrderAtTopIsOneBeforeTheSmallestTakenAsAtMostZero) {
  struct Case {
    std::vector<double> siblings;
    double expected;
  };
  const std::vector<Case> cases = {
      {{}, -1},            //
      {{3, 5}, -1},        // all orders 0 or more
      {{-4, 2}, -5},       //
      {{0}, -1},           //
      {{0.5, -0.5}, -1.5}, //
      {{-10, -20}, -21},   //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.siblings));
    EXPECT_DOUBLE_EQ(order_at_top(c.siblings), c.expected);
  }
}

// ---------------------------------------------------------------- task list order

TEST(TaskActiveOrder, NotDoneFirstThenOrderThenUpdatedAt) {
  const std::vector<Task> shuffled = {
      make_task("done-low", S("done"), D(-10)),
      make_task("legacy-done", Field<std::string>::absent(), D(0), Field<std::string>::null(), Field<bool>::of(true)),
      make_task("new-2-later", S("new"), D(2), Field<std::string>::null(), Field<bool>::absent(),
                "2026-01-01T00:00:00.002Z"),
      make_task("cancelled-1", S("cancelled"), D(1)),  // cancelled is not done: sorts by order
      make_task("sub-1.5", S("deferred"), D(1.5), S("parent")),
      make_task("progress-2-earlier", S("in_progress"), D(2), Field<std::string>::null(), Field<bool>::absent(),
                "2026-01-01T00:00:00.001Z"),
  };
  // Sorting works on a copy so that the comparator can still be checked against the unsorted
  // tasks.
  auto sorted = shuffled;
  std::stable_sort(sorted.begin(), sorted.end(), active_task_less);
  EXPECT_EQ(ids_of(sorted), (std::vector<std::string>{"cancelled-1", "sub-1.5", "progress-2-earlier", "new-2-later",
                                                      "done-low", "legacy-done"}));
  // Comparing a task with itself must be false, since std::stable_sort requires a strict weak
  // ordering.
  for (const auto& t : shuffled) EXPECT_FALSE(active_task_less(t, t)) << t.id;
}

}  // namespace
}  // namespace wendrix
