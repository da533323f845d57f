// Task operations through the real `wendrix call` process: a parent that
// would close a loop is refused (and so can never crash a later move), the
// selection a script names, and inputs refused or normalised before storing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"

namespace wendrix {
namespace {

using testing::CommandResult;
using testing::quote;

// Fixture in which every helper spawns a fresh `wendrix` process on the data directory inside
// `dir`, so only what the store keeps on disk carries over from one call to the next.
class CliTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a fresh directory this first `state` run creates the seed; `personal` keeps the section
    // it selects, so tests have a real section id to file tasks under.
    const auto s = state();  // first start: the seed and its selected section
    personal = s["selectedTaskSectionId"].get<std::string>();
  }
  CommandResult call(const std::string& op, const nlohmann::json& args) {
    // Builds `call <op> '<json>'`, quoting the dumped arguments so the shell hands them over as a
    // single word.
    return testing::run_wendrix(scratch.path(), "", "call " + op + " " + quote(args.dump()), data());
  }
  // The id a successful call answers.
  std::string id_of(const std::string& op, const nlohmann::json& args) {
    const auto r = call(op, args);
    EXPECT_EQ(r.code, 0) << op << " " << args.dump() << ": " << r.err;
    // When the call failed, the output is not an object with `id`, so parsing or `at` throws and
    // ends the test after the EXPECT above has recorded the reason.
    return nlohmann::json::parse(r.out).at("id").get<std::string>();
  }
  nlohmann::json state() {
    const auto r = testing::run_wendrix(scratch.path(), "", "state", data());
    EXPECT_EQ(r.code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  // Searches a fresh `state` snapshot each time; a missing id records a failure and returns JSON
  // null, so indexing the result gives null instead of stopping the test.
  nlohmann::json task(const std::string& id) {
    const auto s = state();
    for (const auto& t : s["tasks"]) {
      if (t["id"] == id) return t;
    }
    ADD_FAILURE() << "no task " << id;
    return nullptr;
  }
  // Not created by the fixture: the first `wendrix` run makes it.
  std::filesystem::path data() const { return dir.path() / "data"; }

  testing::TempDir dir;
  testing::TempDir scratch;
  std::string personal;
};

TEST_F(CliTasksTest, AParentLoopIsRefusedAndTheMoveThatUsedToCrashRuns) {
  const auto parent = id_of("createTask", {{"title", "Parent"}, {"sectionId", personal}});
  // No sectionId is given, so the child must take its parent's section (checked on the next line).
  const auto child = id_of("createTask", {{"title", "Child"}, {"parentTaskId", parent}});
  EXPECT_EQ(task(child)["sectionId"], personal);  // no section given: the parent's

  // Two refused reparentings: making the parent a subtask of its own child, which would close a
  // two-task loop, and making it its own parent. Each must exit with 1, print nothing on stdout
  // and give its own reason on stderr.
  for (const auto& [id, new_parent] : {std::pair{parent, child}, std::pair{parent, parent}}) {
    const auto r = call("updateTask", {{"id", id}, {"patch", {{"parentTaskId", new_parent}}}});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(new_parent == child ? "is a subtask of this task and cannot become its parent"
                                             : "A task cannot be its own parent task"),
              std::string::npos)
        << r.err;
  }
  // Neither refused patch was stored: the parent is still a root task.
  EXPECT_TRUE(task(parent)["parentTaskId"].is_null());

  const auto work = id_of("createTaskSection", {{"name", "Work"}});
  // Moving the parent must carry its subtask into the new section while the subtask keeps its
  // parent link.
  const auto moved = call("moveTaskToSection", {{"id", parent}, {"sectionId", work}});
  EXPECT_EQ(moved.code, 0) << moved.err;
  EXPECT_EQ(task(parent)["sectionId"], work);
  EXPECT_EQ(task(child)["sectionId"], work);
  EXPECT_EQ(task(child)["parentTaskId"], parent);
}

TEST_F(CliTasksTest, TheSelectionIsAnArgumentOfTheCall) {
  // The padded name is stored trimmed, checked below as "Work".
  const auto work = id_of("createTaskSection", {{"name", "  Work  "}});
  const auto s = state();
  EXPECT_EQ(s["selectedTaskSectionId"], "all");  // what one call selected is gone with its process
  bool found = false;
  for (const auto& section : s["taskSections"]) {
    // `found` turns true only when the section with this id has the trimmed name; it stays false
    // if the id is absent.
    if (section["id"] == work) found = (section["name"] == "Work");
  }
  EXPECT_TRUE(found) << s["taskSections"].dump();

  // The section named in the call decides where the task goes. Without it, createTask files under
  // the fixed section id that createInboxTask also uses, not under `work`.
  EXPECT_EQ(task(id_of("createTask", {{"title", "Filed"}, {"selectedTaskSectionId", work}}))["sectionId"], work);
  EXPECT_EQ(task(id_of("createTask", {{"title", "Unfiled"}}))["sectionId"], "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(task(id_of("createRootTask", {{"selectedTaskSectionId", work}}))["sectionId"], work);

  // The help text must show placeTask's signature with its optional `selectedTaskSectionId` and
  // the line naming every operation that takes it.
  const auto help = testing::run_wendrix(scratch.path(), "", "call --help", data());
  EXPECT_NE(help.out.find("placeTask  id: text  [status: text]  [previousId: text or null]  [nextId: text or null]  "
                          "[selectedTaskSectionId: text]"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("selectedTaskSectionId (createTask, createRootTask, createScheduledTask, placeTask)"),
            std::string::npos);
}

TEST_F(CliTasksTest, InputsThatAreNotTimesOrStatusesAreRefusedWithTheirReason) {
  const auto id = id_of("createTask", {{"title", "Task"}, {"sectionId", personal}});
  // Snapshot of the whole task list, compared after the refused calls to prove none of them wrote.
  const auto before = state()["tasks"];
  const struct {
    const char* op;
    nlohmann::json args;
    const char* message;
  } cases[] = {
      {"createScheduledTask", {{"title", "x"}, {"start", "tomorrow 9am"}, {"end", "2026-03-05T10:00:00Z"}},
       "The start \"tomorrow 9am\" is not a time: give an ISO 8601 time such as 2026-03-05T09:30:00.000Z"},
      {"placeTask", {{"id", id}, {"status", "finished"}},
       "Unknown status \"finished\": use new, in_progress, done, deferred or cancelled"},
      {"createTask", {{"title", "x"}, {"selectedTaskSectionId", "Work"}},
       "Unknown section 'Work' for selectedTaskSectionId: give \"all\" or the id of a section"},
  };
  // Each malformed case must exit with 1 and name its reason on stderr.
  for (const auto& c : cases) {
    const auto r = call(c.op, c.args);
    EXPECT_EQ(r.code, 1) << c.op;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(state()["tasks"], before);

  // Times with an offset or without seconds are accepted and stored in UTC with milliseconds:
  // 10:30+02:00 becomes 08:30:00.000Z and 11:00Z becomes 11:00:00.000Z.
  const auto scheduled =
      id_of("createScheduledTask", {{"title", "Call"}, {"start", "2026-03-05T10:30:00+02:00"}, {"end", "2026-03-05T11:00Z"},
                                    {"selectedTaskSectionId", personal}});
  const auto t = task(scheduled);
  EXPECT_EQ(t["scheduledStart"], "2026-03-05T08:30:00.000Z");
  EXPECT_EQ(t["scheduledEnd"], "2026-03-05T11:00:00.000Z");
  EXPECT_EQ(t["sectionId"], personal);
}

}  // namespace
}  // namespace wendrix
