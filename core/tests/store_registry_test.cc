// The store's tables (operations, state members, record kinds) and the note
// document that passes through them as text.
#include "core/store_registry.h"

#include <gtest/gtest.h>

#include "core/envelope.h"
#include "core/operation_table.h"
#include "core/state_events.h"
#include "core/state_json.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;

// Every test here edits the note that comes first in the list right after bootstrap. The drawing
// note is created one tick later, so its time differs and the notes list holds at least two items
// when list texts are compared.
class StoreRegistryTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store->bootstrap();
    // at(0) throws if bootstrap leaves no note, so the fixture depends on bootstrap creating one.
    note_id = store->notes().at(0).id;
    tick();
    store->create_drawing_note();  // a note with a type, for the lists' texts
  }
  // The note is looked up by id on each call, not by position, because writes can move it within
  // the sorted list. It throws logic_error if the note is no longer there.
  const Note& note() const {
    for (const auto& n : store->notes()) {
      if (n.id == note_id) return n;
    }
    throw std::logic_error("note gone");
  }
  // The document as it is sealed in the database.
  std::string stored_document() {
    // Reads the raw row and opens its sealed text with the vault key from the credential store. It
    // then prints the payload's document with the JSON library, so the result is the library's own
    // form and not the text the page sent.
    const auto row = db->get_record("note:" + note_id);
    const auto payload = Json::parse(open_text(import_vault_key(*credentials->read(kVaultKeyItem)), row->ciphertext, row->nonce));
    return payload.at("document").dump();
  }
  // The item event of the note as the code before text encoders printed it:
  // the whole item built as a tree, its document parsed and printed again.
  std::string tree_event() {
    // The event's index is the note's current position in the list, matching how item events place
    // an item. If the note is absent the empty string is returned, and any comparison with it then
    // fails.
    const auto& list = store->notes();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == note_id) return Json{{"member", "notes"}, {"item", to_json(list[i])}, {"index", i}}.dump();
    }
    return "";
  }
  std::string call_text(const std::string& title, const std::string& document_text) {
    // The title is escaped through the JSON library, but document_text is spliced in raw. The
    // document therefore reaches the operation exactly as given, including whitespace and broken
    // syntax.
    return R"({"id":")" + note_id + R"(","title":)" + Json(title).dump() + R"(,"document":)" + document_text + "}";
  }
  std::string note_id;
};

// Documents as pages write them (JSON.stringify), and the text a page gets back.
const struct {
  // The document text as a page sends it.
  const char* given;
  // The text the store must keep and hand back for that document.
  const char* kept;
} kDocuments[] = {
    {R"({"type":"doc","content":[{"type":"paragraph"}]})", R"({"type":"doc","content":[{"type":"paragraph"}]})"},
    {R"({"type":"drawing","version":2,"strokes":[[1.5,-2,3e-7,1e+21]],"texts":[]})",
     R"({"type":"drawing","version":2,"strokes":[[1.5,-2,3e-7,1e+21]],"texts":[]})"},
    {R"("just text")", R"("just text")"},
    {"42", "42"},
    {"-0.25", "-0.25"},
    {"null", "null"},
    {"[]", "[]"},
    {R"({"a":{"b":{"c":[[[{"d":"é ✓ 😀"}]]]}}})", R"({"a":{"b":{"c":[[[{"d":"é ✓ 😀"}]]]}}})"},
    {R"({"quote":"say \"hi\"\\ \n\t\u0001"})", R"({"quote":"say \"hi\"\\ \n\t\u0001"})"},
    {" {\n  \"type\" : \"doc\" ,\t\"content\" : [ 1 , \"a b\" ] }\n", R"({"type":"doc","content":[1,"a b"]})"},
    {" \"  spaced  \" ", R"("  spaced  ")"},
    {"\t7\n", "7"},
};

TEST(JsonDocument, KeepsTheTextWithoutWhitespaceOutsideStrings) {
  // The kept text drops whitespace outside strings only: spaces inside string values stay, and
  // number spellings such as 3e-7 and 1e+21 are kept as written.
  for (const auto& c : kDocuments) EXPECT_EQ(JsonDocument::check(c.given).text(), c.kept) << c.given;
}

TEST(JsonDocument, RefusesWhatIsNotOneJsonValue) {
  // The texts cover empty and blank input, an unfinished object, two values, a trailing comma, a
  // misspelled literal, an unclosed string, an extra brace and single quotes.
  for (const char* text : {"", " ", "{broken", R"({"a":})", "1 2", "[1,]", "tru", R"("open)", "{}}", "'x'"}) {
    try {
      JsonDocument::check(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::invalid_argument& e) {
      // Every kind of failure gives the same message.
      EXPECT_STREQ(e.what(), "The note document is not valid JSON") << text;
    }
  }
}

TEST_F(StoreRegistryTest, ADocumentPassesThroughAsTextAndItsEventIsTheTreeEventByteForByte) {
  StateEvents events(*store);
  // A snapshot is taken before any change is fed in, as the page mirror does before it listens.
  events.snapshot();
  int n = 0;
  for (const auto& c : kDocuments) {
    tick();
    std::optional<std::string> event;
    // The listener is set again each round so that it writes into this round's event, and it keeps
    // only notes events.
    store->set_change_listener([&](std::string_view member, std::optional<std::string_view> item) {
      if (member == "notes") event = events.on_change(member, item);
    });
    // The title changes on each round (T0, T1, ...), so every call is a real change and produces
    // an event even when two documents are alike.
    run_operation_text(*store, "updateNote", call_text("T" + std::to_string(n++), c.given));
    // Memory holds the kept text, while the database holds the library's print of the parsed
    // document; both are checked.
    EXPECT_EQ(note().document, c.kept) << c.given;
    EXPECT_EQ(stored_document(), Json::parse(c.kept).dump()) << c.given;
    ASSERT_TRUE(event) << c.given;
    // Pages written the same way as before see the same bytes as before.
    EXPECT_EQ(Json::parse(*event), Json::parse(tree_event())) << c.given;
    // Byte equality is required only where the kept text is already the library's own print of it.
    // For other documents only the parsed trees are compared.
    if (std::string(c.kept) == Json::parse(c.kept).dump()) {
      EXPECT_EQ(*event, tree_event()) << c.given;
    }

    // The same document given as a tree (scripts, tests): the one print of the tree is what is kept.
    tick();
    run_operation(*store, "updateNote", Json{{"id", note_id}, {"title", "tree"}, {"document", Json::parse(c.given)}});
    // Given as a tree, the document is kept as the library's single dump of that tree, not as the
    // text the test started from.
    EXPECT_EQ(note().document, Json::parse(c.given).dump());
    // The notes member text must equal building the whole list as a tree and dumping it, so
    // text-built items and tree-built items match exactly.
    EXPECT_EQ(member_text(*store, "notes"), [&] {
      auto list = Json::array();
      for (const auto& x : store->notes()) list.push_back(to_json(x));
      return list.dump();
    }());
  }
  // The last listener captures `event`, which lives only inside the loop body. Clearing the
  // listener keeps reload_local from calling into a variable that no longer exists.
  store->set_change_listener(nullptr);
  // A full load reads the documents back to the same text.
  const auto before = member_text(*store, "notes");
  store->reload_local();
  // Documents were stored in the library's print but shown as compact text, so reading every note
  // back from the database must give the same list text.
  EXPECT_EQ(member_text(*store, "notes"), before);
}

TEST_F(StoreRegistryTest, CallsGivenAsTextAreRefusedLikeCallsGivenAsTreesBeforeAnythingRuns) {
  const struct {
    const char* op;
    const char* args;
    const char* message;
  } cases[] = {
      {"dropDatabase", "{}", "Unknown operation: dropDatabase"},
      {"dropDatabase", "{nope", "The arguments are not valid JSON"},
      {"createInboxTask", "{\"title\":", "The arguments are not valid JSON"},
      {"createInboxTask", R"({"title":"x"} trailing)", "The arguments are not valid JSON"},
      {"createInboxTask", R"({"extra":1,"title":tru})", "The arguments are not valid JSON"},
      {"createInboxTask", "[]", "Arguments of createInboxTask must be a JSON object"},
      {"createInboxTask", "\"x\"", "Arguments of createInboxTask must be a JSON object"},
      {"createInboxTask", "{}", "Missing argument 'title' for createInboxTask"},
      {"createInboxTask", R"({"title":5})", "Invalid argument 'title' for createInboxTask: expected text"},
      {"createInboxTask", R"({"title":"x","extra":1})", "Unknown argument 'extra' for createInboxTask"},
      {"updateTask", R"({"id":"t","patch":{"titel":"x"}})", "Unknown field 'titel' in patch"},
      {"placeTask", R"({"id":"t","previousId":3})", "Invalid argument 'previousId' for placeTask: expected text or null"},
      {"updateNote", R"({"id":"n","title":"t"})", "Missing argument 'document' for updateNote"},
      {"updateNote", R"({"id":"n","document":{},"title":"t","extra":[]})", "Unknown argument 'extra' for updateNote"},
      {"updateNote", R"({"id":7,"title":"t","document":{}})", "Invalid argument 'id' for updateNote: expected text"},
      {"createOtpAccount", R"({"label":"a","secret":"1890"})", "Invalid secret"},
      {"syncNow", "{}", "syncNow waits for the network; run it on the store's loop"},
  };
  // The dirty row count and the notes text are taken before the cases and compared after them, to
  // show that no refused call wrote anything.
  const auto rows = db->dirty_records().size();
  const auto notes = member_text(*store, "notes");
  for (const auto& c : cases) {
    try {
      run_operation_text(*store, c.op, c.args);
      ADD_FAILURE() << c.op << " " << c.args << " ran";
    } catch (const OperationError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.op << " " << c.args;
    }
    // Given as a tree, the same call is refused with the same words.
    const auto tree = Json::parse(c.args, nullptr, false);
    if (tree.is_discarded()) continue;
    try {
      run_operation(*store, c.op, tree);
      ADD_FAILURE() << c.op << " " << c.args << " ran as a tree";
    } catch (const OperationError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.op << " " << c.args;
    }
  }
  EXPECT_EQ(db->dirty_records().size(), rows);
  EXPECT_EQ(member_text(*store, "notes"), notes);
}

TEST_F(StoreRegistryTest, ABrokenDocumentInACallIsRefusedAsADocumentAndWritesNothing) {
  // The note and its row revision are saved so the test can show later that nothing was rewritten.
  const auto before = note();
  const auto revision = db->get_record("note:" + note_id)->revision;
  const struct {
    const char* document;
    const char* message;
  } cases[] = {
      {R"({"a":tru})", "The note document is not valid JSON"},
      {R"([1,,2])", "The note document is not valid JSON"},
      {"nul", "The note document is not valid JSON"},
      {R"("a\x")", "The note document is not valid JSON"},
      // Where the document's own extent cannot be found, the call as a whole is not JSON.
      {R"({"a" 1})", "The arguments are not valid JSON"},
      {R"({"a":1)", "The arguments are not valid JSON"},
  };
  for (const auto& c : cases) {
    try {
      // call_text splices the broken document raw into the call, so the argument parser has to
      // find where the document ends.
      run_operation_text(*store, "updateNote", call_text("changed", c.document));
      ADD_FAILURE() << c.document << " was stored";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.document;
    }
  }
  // The title is unchanged as well as the document, so the whole update was refused before any
  // part of it ran. The unchanged revision shows the row was not written again.
  EXPECT_EQ(note().title, before.title);
  EXPECT_EQ(note().document, before.document);
  EXPECT_EQ(db->get_record("note:" + note_id)->revision, revision);
}

TEST_F(StoreRegistryTest, TextCallsRunWithTheirResults) {
  // Whitespace around keys and colons is accepted in argument text.
  const auto created = run_operation_text(*store, "createInboxTask", R"({ "title" : "Buy milk" })");
  ASSERT_TRUE(created.contains("id"));
  EXPECT_EQ(store->find_task(created["id"].get<std::string>())->title.value, "Buy milk");
  // A blank title creates no task and the call returns null.
  EXPECT_TRUE(run_operation_text(*store, "createInboxTask", R"({"title":"  "})").is_null());
  tick();
  // The tick before this call makes the new note the newest, so it is first in the list, and its
  // folder is unset because folderId was null.
  const auto folder = run_operation_text(*store, "createNote", R"({"folderId":null})");
  ASSERT_TRUE(folder.contains("id"));
  EXPECT_EQ(store->notes().front().folder_id, std::nullopt);
  // In a patch, a null sets the field to an explicit null (Field null), which is different from
  // leaving it out; a number sets the field's value.
  run_operation_text(*store, "updateTask",
                     R"({"id":)" + created["id"].dump() + R"(,"patch":{"scheduledStart":null,"order":3}})");
  const auto* task = store->find_task(created["id"].get<std::string>());
  EXPECT_EQ(task->scheduled_start, Field<std::string>::null());
  EXPECT_EQ(task->order, Field<double>::of(3));
  // An empty argument text is accepted for bootstrap, which takes no arguments.
  EXPECT_TRUE(run_operation_text(*store, "bootstrap", "").is_null());
}

TEST(StoreRegistry, EveryRecordKindHasItsListMember) {
  const auto& r = store_registry();
  const std::map<std::string, std::string> expected = {{"folder", "folders"},
                                                       {"note", "notes"},
                                                       {"task_section", "taskSections"},
                                                       {"task", "tasks"},
                                                       {"otp_account", "otpAccounts"}};
  std::map<std::string, std::string> kinds;
  // Maps each record kind to the state member that lists it.
  for (const auto& k : r.kinds()) kinds[std::string(k->kind())] = std::string(k->member());
  EXPECT_EQ(kinds, expected);
  for (const auto& [kind, member] : expected) {
    const auto* m = r.find_member(member);
    ASSERT_NE(m, nullptr) << member;
    // Every list member needs write_item, which prints a single item for item events.
    EXPECT_NE(m->write_item, nullptr) << member;
  }
}

TEST(StoreRegistry, StateMembersKeepTheirOrder) {
  const std::vector<std::string_view> expected = {
      "folders",          "notes",          "taskSections",          "tasks",       "otpAccounts",
      "clipboardItems",   "selectedFolderId", "selectedNoteId",      "selectedTaskSectionId",
      "focusTaskId",      "session",        "syncState",             "syncError",
      "syncRefused",      "initialized",    "googleStatus",          "googleEvents", "googleError",
      "googleCard"};
  // The order is checked exactly, so adding or moving a member means changing this list.
  EXPECT_EQ(state_members(), expected);
}

TEST(StoreRegistry, RegisteringANameTwiceIsRefused) {
  StoreRegistry r;
  // Each of the three add calls that follow this one is refused.
  r.add(Operation{"x", {}, OperationKind::kWrite, [](WorkspaceStore&, const OperationArgs&) { return OperationResult(); }});
  // A second operation with the same name is refused, even with a different kind.
  EXPECT_THROW(r.add(Operation{"x", {}, OperationKind::kQuery,
                               [](WorkspaceStore&, const OperationArgs&) { return OperationResult(); }}),
               std::logic_error);
  // A waiting operation is refused when both of its functions are null.
  EXPECT_THROW(r.add(Operation{"y", {}, OperationKind::kWaiting, nullptr, nullptr}), std::logic_error);
  r.add(StateMember{"m", 1, [](const WorkspaceStore&, std::string& out) { out += "1"; }});
  // A duplicate member name is refused.
  EXPECT_THROW(r.add(StateMember{"m", 2, [](const WorkspaceStore&, std::string& out) { out += "1"; }}), std::logic_error);
  // A new name with the number 1, which "m" already uses, is refused too, so that number must be
  // unique as well.
  EXPECT_THROW(r.add(StateMember{"n", 1, [](const WorkspaceStore&, std::string& out) { out += "1"; }}), std::logic_error);
}

TEST(OperationsJson, ListsEveryOperationOfTheHelpWithKindAndArguments) {
  const auto table = operations_json();
  const auto help = operations_help();
  std::map<std::string, Json> by_name;
  for (const auto& op : table) {
    by_name[op["name"].get<std::string>()] = op;
    // Every operation name must appear in the help text indented by two spaces.
    EXPECT_NE(help.find("  " + op["name"].get<std::string>()), std::string::npos) << op["name"];
  }
  // Each name appears only once in the table.
  EXPECT_EQ(by_name.size(), table.size());
  EXPECT_EQ(by_name["updateNote"]["kind"], "write");
  EXPECT_EQ(by_name["updateNote"]["params"], Json::parse(R"([
      {"name":"id","type":"text","required":true},{"name":"title","type":"text","required":true},
      {"name":"document","type":"JSON value","required":true}])"));
  EXPECT_EQ(by_name["login"]["kind"], "waiting");
  // previousId is placeTask's third parameter; it is optional and takes text or null.
  EXPECT_EQ(by_name["placeTask"]["params"][2], Json::parse(R"({"name":"previousId","type":"text or null","required":false})"));
}

}  // namespace
}  // namespace wendrix
