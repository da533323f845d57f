/*
 * Tests calling store operations by name with JSON arguments through run_operation, and waiting
 * operations through run_waiting_operation on an io_context, against a bootstrapped StoreTest
 * store. Refused calls must throw OperationError with an exact message and leave the dirty record
 * count unchanged. Successful calls return an object holding an id, or null. Patches tell a field
 * given as null apart from one left out, and operations_help must mention the listed operations
 * and argument forms.
 */
#include "core/operation_table.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/task_rules.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

class OperationTableTest : public testing::StoreTest {
 protected:
  void SetUp() override { store->bootstrap(); }
  // Parsing into ordered_json keeps keys in the order they are written, which the note document
  // check relies on.
  nlohmann::ordered_json call(const std::string& name, const std::string& args) {
    return run_operation(*store, name, nlohmann::ordered_json::parse(args));
  }
};

TEST_F(OperationTableTest, RefusedCallsRunNothing) {
  const struct {
    const char* op;
    const char* args;
    const char* message;
  } cases[] = {
      {"dropDatabase", "{}", "Unknown operation: dropDatabase"},
      {"createInboxTask", "[]", "Arguments of createInboxTask must be a JSON object"},
      {"createInboxTask", "{}", "Missing argument 'title' for createInboxTask"},
      {"createInboxTask", R"({"title":5})", "Invalid argument 'title' for createInboxTask: expected text"},
      {"createInboxTask", R"({"title":"x","extra":1})", "Unknown argument 'extra' for createInboxTask"},
      {"updateTask", R"({"id":"t","patch":{"titel":"x"}})", "Unknown field 'titel' in patch"},
      {"updateTask", R"({"id":"t","patch":{"order":"1"}})", "Invalid field 'order' in patch: expected number or null"},
      {"placeTask", R"({"id":"t","previousId":3})", "Invalid argument 'previousId' for placeTask: expected text or null"},
      {"createOtpAccount", R"({"label":"a","secret":"1890"})", "Invalid secret"},
  };
  // The dirty record count from before the loop must be unchanged after it, showing that no
  // refused call wrote.
  const auto rows = db->dirty_records().size();
  for (const auto& c : cases) {
    try {
      call(c.op, c.args);
      // A call that returns is recorded as a failure, and the loop goes on to the next case.
      ADD_FAILURE() << c.op << " " << c.args << " ran";
    } catch (const OperationError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(db->dirty_records().size(), rows);
}

TEST_F(OperationTableTest, WaitingCallsAreRefusedBeforeAnyRequest) {
  ApiClient api("http://127.0.0.1:9");  // nothing listens: a request would fail differently
  const struct {
    const char* op;
    const char* args;
    const char* message;
  } cases[] = {
      {"login", R"({"email":"ann@example.com"})", "Missing argument 'code' for login"},
      {"login", R"({"email":"ann@example.com","code":123456})", "Invalid argument 'code' for login: expected text"},
      {"requestCode", R"({"email":"ann@example.com","password":"x"})", "Unknown argument 'password' for requestCode"},
      {"syncNow", "[]", "Arguments of syncNow must be a JSON object"},
      {"resetAccount", "{}", "Unknown operation: resetAccount"},
  };
  for (const auto& c : cases) {
    // A fresh loop serves each case. run() returns once the coroutine ends, and because every
    // refusal comes before a request, the future holds the OperationError.
    asio::io_context loop;
    auto done = asio::co_spawn(loop, run_waiting_operation(*store, api, c.op, nlohmann::ordered_json::parse(c.args)),
                               asio::use_future);
    loop.run();
    try {
      done.get();
      ADD_FAILURE() << c.op << " " << c.args << " ran";
    } catch (const OperationError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    // run_operation refuses an operation that needs the network and points to the store's loop.
    call("syncNow", "{}");
    ADD_FAILURE() << "syncNow ran without its loop";
  } catch (const OperationError& e) {
    EXPECT_EQ(std::string(e.what()), "syncNow waits for the network; run it on the store's loop");
  }
}

TEST_F(OperationTableTest, ResultsAreIdsOrNull) {
  const auto created = call("createInboxTask", R"({"title":"Buy milk"})");
  ASSERT_TRUE(created.contains("id"));
  // A title that is only spaces creates nothing and yields null instead of an id.
  EXPECT_TRUE(call("createInboxTask", R"({"title":"  "})").is_null());
  // toggleTask returns null, and its effect shows as the task's effective status turning "done".
  EXPECT_TRUE(call("toggleTask", nlohmann::json{{"id", created["id"]}}.dump()).is_null());
  EXPECT_EQ(effective_status(*store->find_task(created["id"].get<std::string>())), "done");
}

TEST_F(OperationTableTest, FocusRequestIsSetAndClearedByName) {
  call("setFocusTaskId", R"({"id":"t1"})");
  EXPECT_EQ(store->focus_task_id(), "t1");
  // Passing null clears the focus request.
  call("setFocusTaskId", R"({"id":null})");
  EXPECT_FALSE(store->focus_task_id());
}

TEST_F(OperationTableTest, PatchDistinguishesNullFromAbsent) {
  const auto id = call("createTask", R"({"title":"t","scheduledStart":"2026-01-02T00:00:00.000Z",
                                         "scheduledHasTime":false,"sectionId":"all"})")["id"].get<std::string>();
  call("updateTask", nlohmann::json{{"id", id}, {"patch", {{"scheduledStart", nullptr}}}}.dump());
  const auto* task = store->find_task(id);
  // The explicit null is stored as a null Field. The untouched scheduled_has_time keeps false, and
  // scheduled_end, never given, stays absent.
  EXPECT_EQ(task->scheduled_start, Field<std::string>::null());
  EXPECT_EQ(task->scheduled_has_time, Field<bool>::of(false));
  EXPECT_TRUE(task->scheduled_end.is_absent());
}

TEST_F(OperationTableTest, PlaceTaskTellsAPassedNullNeighbourFromAMissingOne) {
  const auto a = call("createTask", R"({"title":"a","sectionId":"all"})")["id"].get<std::string>();
  call("updateTask", nlohmann::json{{"id", a}, {"patch", {{"order", 7}}}}.dump());
  // With only a status given, the order of 7 is kept.
  call("placeTask", nlohmann::json{{"id", a}, {"status", "done"}}.dump());
  EXPECT_EQ(store->find_task(a)->order.value, 7);  // pure status change
  // Neighbours passed as null count as placing into an empty list, which gives order 0.
  call("placeTask", nlohmann::json{{"id", a}, {"previousId", nullptr}, {"nextId", nullptr}}.dump());
  EXPECT_EQ(store->find_task(a)->order.value, 0);  // an empty list gives 0
}

TEST_F(OperationTableTest, NoteDocumentPassesThroughAsJson) {
  const auto id = store->notes()[0].id;
  call("updateNote", nlohmann::ordered_json{{"id", id}, {"title", "T"}, {"document", {{"type", "doc"}, {"content", {1, 2}}}}}.dump());
  // The document object is stored as its JSON text, in the key order it was given.
  EXPECT_EQ(store->notes()[0].document, R"({"type":"doc","content":[1,2]})");
}

TEST(OperationHelp, ListsEveryOperationWithItsArguments) {
  const auto help = operations_help();
  for (const char* op : {"createFolder", "placeTask", "updateNote", "createOtpAccount", "captureClipboard",
                         "selectTaskSection", "moveTaskToSection"}) {
    EXPECT_NE(help.find(op), std::string::npos) << op;
  }
  // Optional arguments are listed in brackets with their type.
  EXPECT_NE(help.find("[previousId: text or null]"), std::string::npos);
}

}  // namespace
}  // namespace wendrix
