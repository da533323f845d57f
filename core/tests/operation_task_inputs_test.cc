// Task operations called by name with a script's arguments: the selection a
// script names, and inputs that are refused or normalised instead of stored
// as they came.
#include <gtest/gtest.h>

#include "core/operation_table.h"
#include "core/task_rules.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;

class OperationTaskInputsTest : public testing::StoreTest {
 protected:
  // Sets the fixture up as a script's store would start: the bootstrap section is kept as
  // personal, a Work section is created, and the selection is then "all".
  void SetUp() override {
    store->bootstrap();
    personal = store->selected_task_section_id();
    work = call("createTaskSection", {{"name", "Work"}})["id"].get<std::string>();
    // A script's own store: nothing selected, as on every run but the first.
    store->select_task_section("all");
  }
  Json call(const std::string& name, const Json& args) {
    tick();
    return run_operation(*store, name, args);
  }
  std::string create(const Json& args) { return call("createTask", args)["id"].get<std::string>(); }
  // The message of the refusal; fails the test when the call ran.
  std::string refusal(const std::string& name, const Json& args) {
    try {
      call(name, args);
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << name << " " << args.dump() << " ran";
    return "";
  }
  const Task& task(const std::string& id) { return *store->find_task(id); }
  // Maps each record's primary key to its revision. Comparing two such maps shows whether any
  // record was rewritten.
  std::map<std::string, std::string> revisions() {
    std::map<std::string, std::string> out;
    db->for_each_record([&](const Record& r) { out[r.pk] = r.revision; });
    return out;
  }

  std::string personal;
  std::string work;
};

TEST_F(OperationTaskInputsTest, TheSelectionArgumentPicksTheSectionOfANewRootTask) {
  const auto plain = create({{"title", "Plain"}});
  // With the selection "all", a root task with no section given lands in kInboxSectionId.
  EXPECT_EQ(task(plain).section_id, kInboxSectionId);  // the script's own selection is "all"

  const auto named = create({{"title", "Named"}, {"selectedTaskSectionId", work}});
  EXPECT_EQ(task(named).section_id, work);
  EXPECT_EQ(store->selected_task_section_id(), "all");  // the call's selection is not the store's

  const auto explicit_section = create({{"title", "Explicit"}, {"sectionId", personal}, {"selectedTaskSectionId", work}});
  // An explicit sectionId wins over the selection argument.
  EXPECT_EQ(task(explicit_section).section_id, personal);
  const auto sub = create({{"title", "Sub"}, {"parentTaskId", named}, {"selectedTaskSectionId", personal}});
  EXPECT_EQ(task(sub).section_id, work);  // a subtask goes with its parent

  const auto top = call("createRootTask", {{"selectedTaskSectionId", work}})["id"].get<std::string>();
  EXPECT_EQ(task(top).section_id, work);
  // A root task made without a title gets order -1.
  EXPECT_EQ(task(top).order.value, -1);
  EXPECT_EQ(task(call("createRootTask", Json::object())["id"].get<std::string>()).section_id, kInboxSectionId);

  const Json times = {{"title", "Meeting"}, {"start", "2026-03-05T09:00:00.000Z"}, {"end", "2026-03-05T10:00:00.000Z"}};
  auto in_work = times;
  in_work["selectedTaskSectionId"] = work;
  EXPECT_EQ(task(call("createScheduledTask", in_work)["id"].get<std::string>()).section_id, work);
  auto in_all = times;
  in_all["selectedTaskSectionId"] = "all";
  // "all" passed as the selection sends the task to the inbox, as no selection does.
  EXPECT_EQ(task(call("createScheduledTask", in_all)["id"].get<std::string>()).section_id, kInboxSectionId);
  EXPECT_EQ(store->selected_task_section_id(), "all");
}

TEST_F(OperationTaskInputsTest, TheSelectionArgumentBoundsPlaceTasksRenumbering) {
  const auto a = create({{"title", "A"}, {"sectionId", personal}});
  const auto b = create({{"title", "B"}, {"sectionId", personal}});
  const auto c = create({{"title", "C"}, {"sectionId", personal}});
  const auto w = create({{"title", "W"}, {"sectionId", work}});
  // C's order sits 0.0005 above B's, too close to fit A between them.
  call("updateTask", {{"id", c}, {"patch", {{"order", 1.0005}}}});
  call("updateTask", {{"id", w}, {"patch", {{"order", 0.2}}}});

  // Between B (1) and C (1.0005): too close, so the personal section's root tasks are renumbered.
  call("placeTask", {{"id", a}, {"previousId", b}, {"nextId", c}, {"selectedTaskSectionId", personal}});
  EXPECT_EQ(task(b).order.value, 0);
  EXPECT_EQ(task(a).order.value, 1);
  EXPECT_EQ(task(c).order.value, 2);
  EXPECT_EQ(task(w).order.value, 0.2);  // another section's task is not among the siblings

  // Without it a script's selection is "all": every section's root tasks share the numbers.
  call("updateTask", {{"id", a}, {"patch", {{"order", 2.0005}}}});
  // C's order is 2 and A's is now 2.0005, again too close, so every root task is renumbered. That
  // W changes from 0.2 shows it was counted among the siblings.
  call("placeTask", {{"id", b}, {"previousId", c}, {"nextId", a}});
  EXPECT_EQ(task(w).order.value, 0);
}

TEST_F(OperationTaskInputsTest, RefusedInputsWriteNothing) {
  const auto a = create({{"title", "A"}, {"sectionId", personal}});
  const auto before = revisions();
  // Every refused time shares this suffix after its own message.
  const std::string times_hint = ": give an ISO 8601 time such as 2026-03-05T09:30:00.000Z";
  const struct {
    const char* op;
    Json args;
    std::string message;
  } cases[] = {
      {"createTask", {{"title", "x"}, {"selectedTaskSectionId", "no-such-section"}},
       "Unknown section 'no-such-section' for selectedTaskSectionId: give \"all\" or the id of a section"},
      {"createRootTask", {{"selectedTaskSectionId", "Work"}},
       "Unknown section 'Work' for selectedTaskSectionId: give \"all\" or the id of a section"},
      {"placeTask", {{"id", a}, {"status", "finished"}},
       "Unknown status \"finished\": use new, in_progress, done, deferred or cancelled"},
      {"placeTask", {{"id", a}, {"status", "Done"}, {"previousId", nullptr}},
       "Unknown status \"Done\": use new, in_progress, done, deferred or cancelled"},
      {"createScheduledTask", {{"title", "x"}, {"start", "tomorrow"}, {"end", "2026-03-05T10:00:00.000Z"}},
       "The start \"tomorrow\" is not a time" + times_hint},
      {"createScheduledTask", {{"title", "x"}, {"start", "2026-03-05T09:00:00.000Z"}, {"end", ""}},
       "The end \"\" is not a time" + times_hint},
      {"createScheduledTask",
       {{"title", "x"}, {"start", "2026-03-05T09:00:00.000Z"}, {"end", "2026-03-05T08:00:00.000Z"}},
       "The end 2026-03-05T08:00:00.000Z is before the start 2026-03-05T09:00:00.000Z: give an end at or after the "
       "start"},
      {"createTask", {{"title", "x"}, {"scheduledStart", "next week"}}, "The start \"next week\" is not a time" + times_hint},
      {"updateTask", {{"id", a}, {"patch", {{"scheduledEnd", "2026-13-01T00:00:00Z"}}}},
       "The end \"2026-13-01T00:00:00Z\" is not a time" + times_hint},
      {"updateTask", {{"id", a}, {"patch", {{"parentTaskId", a}}}}, "A task cannot be its own parent task"},
  };
  // No case may change a record's revision or add a section, which is checked after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    EXPECT_EQ(refusal(c.op, c.args), c.message);
  }
  EXPECT_EQ(revisions(), before);
  // The section count is still the three that SetUp left, so the refused selections created no
  // section.
  EXPECT_EQ(store->task_sections().size(), 3u);
}

TEST_F(OperationTaskInputsTest, TimesAreStoredAsTheModelWritesThem) {
  const struct {
    const char* given;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"2026-03-05T09:30:00.000Z", "2026-03-05T09:30:00.000Z"},
      {"2026-03-05T09:30:00Z", "2026-03-05T09:30:00.000Z"},
      {"2026-03-05T09:30Z", "2026-03-05T09:30:00.000Z"},
      {"2026-03-05t09:30:00.1z", "2026-03-05T09:30:00.100Z"},
      {"2026-03-05T09:30:00.123456789Z", "2026-03-05T09:30:00.123Z"},
      {"2026-03-05T01:30:00+02:00", "2026-03-04T23:30:00.000Z"},
      {"2026-03-05T22:45:00-03:30", "2026-03-06T02:15:00.000Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
      {"2026-02-29T00:00:00Z", nullptr},
      {"2026-03-05T24:00:00Z", nullptr},
      {"2026-03-05T09:60:00Z", nullptr},
      {"2026-03-05T09:30:00", nullptr},
      {"2026-03-05", nullptr},
      {" 2026-03-05T09:30:00Z", nullptr},
      {"2026-03-05T09:30:00Z trailing", nullptr},
      {"2026-03-05T09:30:00.Z", nullptr},
      {"2026-03-05T09:30:00+2:00", nullptr},
      {"0000-01-01T00:30:00+01:00", nullptr},
      {"1773000000000", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // The end is fixed at the latest millisecond of 9999, so every accepted start lies at or
    // before it and only the start decides the case.
    const Json args = {{"title", "x"}, {"start", c.given}, {"end", "9999-12-31T23:59:59.999Z"}};
    if (!c.stored) {
      EXPECT_EQ(refusal("createScheduledTask", args),
                std::string("The start \"") + c.given +
                    "\" is not a time: give an ISO 8601 time such as 2026-03-05T09:30:00.000Z");
      continue;
    }
    const auto id = call("createScheduledTask", args)["id"].get<std::string>();
    EXPECT_EQ(task(id).scheduled_start.value, c.stored);
    // The same text given as scheduledEnd through updateTask is normalised the same way.
    call("updateTask", {{"id", id}, {"patch", {{"scheduledEnd", c.given}}}});
    EXPECT_EQ(task(id).scheduled_end.value, c.stored);
  }
}

TEST_F(OperationTaskInputsTest, SectionNamesAreTrimmed) {
  // Surrounding spaces and tabs are trimmed. A name that is only whitespace creates nothing and
  // yields null, and a rename trims too.
  const auto id = call("createTaskSection", {{"name", "  Errands \t"}})["id"].get<std::string>();
  EXPECT_EQ(store->find_section(id)->name, "Errands");
  EXPECT_TRUE(call("createTaskSection", {{"name", " \n "}}).is_null());
  call("renameTaskSection", {{"id", id}, {"name", "  Shopping  "}});
  EXPECT_EQ(store->find_section(id)->name, "Shopping");
}

TEST(OperationTaskInputsHelp, NamesTheSelectionArgumentAndWhereItCounts) {
  const auto help = operations_help();
  for (const char* op : {"createTask", "createRootTask", "createScheduledTask", "placeTask"}) {
    // An operation's own line is found by two spaces on each side of its name and cut at the next
    // newline. Each of the four lines must list the optional selection argument.
    const auto line_start = help.find(std::string("  ") + op + "  ");
    ASSERT_NE(line_start, std::string::npos) << op;
    const auto line = help.substr(line_start, help.find('\n', line_start) - line_start);
    EXPECT_NE(line.find("[selectedTaskSectionId: text]"), std::string::npos) << line;
  }
  // The help also names the operations for which the selection argument counts.
  EXPECT_NE(help.find("selectedTaskSectionId (createTask, createRootTask, createScheduledTask, placeTask)"),
            std::string::npos);
}

}  // namespace
}  // namespace wendrix
