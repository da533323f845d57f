/*
 * Tests the workspace store against a database and a credential store: first-start seeding, reuse
 * and migration of the vault key across restarts, the error path when the key cannot be read or
 * imported, sealing of every stored row, and the write rules for folders and notes.
 * WorkspaceStoreTest adds a note lookup by id and a dump of the raw database files, and
 * BrokenCredentials models a keyring whose reads throw. Most tests call bootstrap first, because
 * every write needs the vault key it loads or makes. They then use restart or reload_local to
 * prove the state is read back from storage.
 */
#include "core/workspace_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/envelope.h"
#include "core/record_codec.h"
#include "core/sync_limits.h"
#include "core/task_rules.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using testing::StoreTest;

class WorkspaceStoreTest : public StoreTest {
 protected:
  // Searches notes() by id and returns null when no note matches; trashed notes are found too,
  // since notes() lists them.
  const Note* note(const std::string& id) {
    for (const auto& n : store->notes()) {
      if (n.id == id) return &n;
    }
    return nullptr;
  }
  // Reads the main database file and its write-ahead log together, because a recent write may
  // still sit only in the log, and a search of the main file alone could miss clear text.
  std::string file_bytes() {
    std::ostringstream all;
    for (const char* name : {"wendrix.db", "wendrix.db-wal"}) {
      std::ifstream in(dir.path() / name, std::ios::binary);
      all << in.rdbuf();
    }
    return all.str();
  }
};

// A credential store whose reads fail, as a locked or broken keyring does.
class BrokenCredentials final : public CredentialStore {
 public:
  // Every read throws CredentialStoreError, as a keyring that cannot be unlocked would. Writes are
  // only counted, so a test can prove that no new key was saved over the one it could not read.
  std::optional<std::string> read(const std::string&) override { throw CredentialStoreError("keyring is locked"); }
  void write(const std::string&, const std::string&) override { ++writes; }
  void erase(const std::string&) override {}
  std::string backend() const override { return "broken"; }
  int writes = 0;
};

// The first bootstrap makes and saves a vault key and seeds one folder, one note with an empty
// rich-text document, and two task sections. The inbox section sits at order -1, so it is listed
// first; the personal section at order 0 is the one selected.
TEST_F(WorkspaceStoreTest, FirstStartSeedsFolderNoteAndSections) {
  store->bootstrap();
  EXPECT_TRUE(store->initialized());
  EXPECT_EQ(store->sync_state(), "idle");
  ASSERT_TRUE(credentials->read(kVaultKeyItem));

  ASSERT_EQ(store->folders().size(), 1u);
  EXPECT_EQ(store->folders()[0].name, "Personal");
  EXPECT_EQ(store->selected_folder_id(), store->folders()[0].id);
  ASSERT_EQ(store->notes().size(), 1u);
  EXPECT_EQ(store->notes()[0].title, "Welcome to Wendrix");
  EXPECT_EQ(store->notes()[0].folder_id, store->folders()[0].id);
  EXPECT_EQ(store->notes()[0].document, kEmptyRichTextDocument);
  EXPECT_EQ(store->selected_note_id(), store->notes()[0].id);

  ASSERT_EQ(store->task_sections().size(), 2u);
  EXPECT_EQ(store->task_sections()[0].id, kInboxSectionId);
  EXPECT_EQ(store->task_sections()[0].order, -1);
  EXPECT_EQ(store->task_sections()[0].name, "Unsorted");
  EXPECT_EQ(store->task_sections()[1].name, "Personal");
  EXPECT_EQ(store->task_sections()[1].order, 0);
  EXPECT_EQ(store->selected_task_section_id(), store->task_sections()[1].id);
}

// The clock never moves here, so both notes carry the same time. The last one written must still
// come first, and editing a note moves it back to the front.
TEST_F(WorkspaceStoreTest, OfNotesWrittenInOneMillisecondTheLastWrittenComesFirst) {
  store->bootstrap();
  // The clock does not move: every write below has the same time.
  const auto first = store->create_note(std::nullopt, "First");
  const auto second = store->create_note(std::nullopt, "Second");
  ASSERT_TRUE(first && second);
  const auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& n : store->notes()) out.push_back(n.title);
    return out;
  };
  EXPECT_EQ(titles().front(), "Second");
  store->update_note(*first, "First, edited", R"({"type":"doc","content":[{"type":"paragraph"}]})");
  EXPECT_EQ(titles().front(), "First, edited");
}

// Only the task section names follow the Russian system locale; the seeded folder and note keep
// their English names.
TEST_F(WorkspaceStoreTest, RussianSystemNamesTheSectionsButNotTheFolderOrNote) {
  restart("ru_RU.UTF-8");
  EXPECT_EQ(store->task_sections()[0].name, "Несортированные");
  EXPECT_EQ(store->task_sections()[1].name, "Личное");
  EXPECT_EQ(store->folders()[0].name, "Personal");
  EXPECT_EQ(store->notes()[0].title, "Welcome to Wendrix");
}

// The second start finds the saved key and the seeded rows, so it creates no second folder, note
// or section set.
TEST_F(WorkspaceStoreTest, SecondStartSeedsNothingAndReusesTheKey) {
  store->bootstrap();
  const auto key = credentials->read(kVaultKeyItem);
  const auto folder = store->folders()[0].id;
  tick();
  restart();
  EXPECT_EQ(credentials->read(kVaultKeyItem), key);
  ASSERT_EQ(store->folders().size(), 1u);
  EXPECT_EQ(store->folders()[0].id, folder);
  EXPECT_EQ(store->notes().size(), 1u);
  EXPECT_EQ(store->task_sections().size(), 2u);
}

// Deleting the only folder trashes its note. On restart no live folder remains, so a new one is
// seeded and the deleted folder is still listed beside it, which makes two.
TEST_F(WorkspaceStoreTest, DeletingEverythingMakesTheNextStartSeedAgain) {
  store->bootstrap();
  store->delete_folder(store->folders()[0].id);
  EXPECT_TRUE(store->active_notes().empty());
  restart();
  int live_folders = 0;
  for (const auto& f : store->folders()) live_folders += f.deleted ? 0 : 1;
  EXPECT_EQ(live_folders, 1);
  EXPECT_EQ(store->folders().size(), 2u);
}

// Before bootstrap no key is loaded: a write throws runtime_error with this message and stores
// nothing, and reload_local returns without loading any rows.
TEST_F(WorkspaceStoreTest, WritesBeforeStartUpFailWithVaultIsLocked) {
  try {
    store->create_folder("Work");
    FAIL() << "wrote without a vault key";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Vault is locked");
  }
  EXPECT_TRUE(store->folders().empty());
  store->reload_local();  // does nothing without a key
  EXPECT_TRUE(store->folders().empty());
}

// A second store opens the already-seeded database with the broken keyring. It still ends
// initialized, but in the "error" state with no key, writes no new key and loads no rows. A read
// failure therefore never leads to a fresh key replacing one that may still exist.
TEST_F(WorkspaceStoreTest, UnreadableCredentialStoreTakesTheFailurePathInsteadOfMakingAKey) {
  store->bootstrap();
  BrokenCredentials broken;
  store = std::make_unique<WorkspaceStore>(*db, broken, clock, "en");
  store->bootstrap();
  EXPECT_TRUE(store->initialized());
  EXPECT_EQ(store->sync_state(), "error");
  EXPECT_FALSE(store->has_vault_key());
  EXPECT_EQ(broken.writes, 0);
  EXPECT_TRUE(store->folders().empty());
}

// A stored key that cannot be imported puts start-up in the "error" state. The stored value is
// left as it was, and no row is marked dirty, so nothing was seeded.
TEST_F(WorkspaceStoreTest, DamagedStoredKeyFailsStartUpAndKeepsTheKey) {
  credentials->write(kVaultKeyItem, "too-short");
  store->bootstrap();
  EXPECT_EQ(store->sync_state(), "error");
  EXPECT_TRUE(store->initialized());
  EXPECT_EQ(credentials->read(kVaultKeyItem), "too-short");
  EXPECT_EQ(db->dirty_records().size(), 0u);
}

// A key kept in the database meta under "localVaultKey" is moved into the credential store and
// removed from the meta. On the next start a different meta key is dropped, and the key already in
// the credential store is kept.
TEST_F(WorkspaceStoreTest, LegacyDatabaseKeyMovesIntoTheCredentialStoreUnlessOneIsThere) {
  const auto legacy = generate_vault_key();
  db->put_meta("localVaultKey", nlohmann::json(legacy).dump());
  store->bootstrap();
  EXPECT_EQ(credentials->read(kVaultKeyItem), legacy);
  EXPECT_FALSE(db->get_meta("localVaultKey"));

  const auto other = generate_vault_key();
  db->put_meta("localVaultKey", nlohmann::json(other).dump());
  restart();
  EXPECT_EQ(credentials->read(kVaultKeyItem), legacy);  // the stored key wins
  EXPECT_FALSE(db->get_meta("localVaultKey"));
}

// None of these texts may appear in the database or its log: the task title, the clipboard
// capture, the seeded names and the key itself. Payloads are therefore sealed before they are
// written, and the key is kept only in the credential store.
TEST_F(WorkspaceStoreTest, DatabaseHoldsOnlyCiphertextAndNeverTheKey) {
  store->bootstrap();
  store->create_inbox_task("Secret plan for the surprise party");
  store->capture_clipboard("copied password-like text");
  const auto bytes = file_bytes();
  const std::vector<std::string> clear_texts = {"Secret plan", "copied password", "Welcome to Wendrix", "Personal",
                                                 "Unsorted", *credentials->read(kVaultKeyItem)};
  for (const auto& clear : clear_texts) {
    EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
  }
}

// Changing one ciphertext character makes that row fail to open. The load skips it and keeps the
// other rows, and it neither rewrites nor deletes the damaged row.
TEST_F(WorkspaceStoreTest, DamagedRowIsSkippedAndTheOthersLoad) {
  store->bootstrap();
  const auto a = *store->create_inbox_task("first");
  store->create_inbox_task("second");
  auto row = *db->get_record("task:" + a);
  // Picking 'B' when the character is 'A', and 'A' otherwise, makes sure the byte really changes.
  row.ciphertext[3] = row.ciphertext[3] == 'A' ? 'B' : 'A';
  db->put_record(row);
  restart();
  ASSERT_EQ(store->tasks().size(), 1u);
  EXPECT_EQ(store->tasks()[0].title.value, "second");
  EXPECT_EQ(db->get_record("task:" + a)->ciphertext, row.ciphertext);  // left as it was
}

// A row of an unknown kind, sealed with the real key, survives a restart untouched. Nothing is
// loaded from it into tasks or folders.
TEST_F(WorkspaceStoreTest, UnknownKindsAreKeptButIgnored) {
  store->bootstrap();
  const auto key = import_vault_key(*credentials->read(kVaultKeyItem));
  const auto sealed = seal_text(key, R"({"x":1})");
  db->put_record({"widget:w1", "w1", "widget", std::nullopt, sealed.ciphertext, sealed.nonce, "r",
                  "2026-01-01T00:00:00.000Z", std::nullopt, false, 0});
  restart();
  EXPECT_TRUE(db->get_record("widget:w1"));
  EXPECT_EQ(store->tasks().size(), 0u);
  EXPECT_EQ(store->folders().size(), 1u);
}

// Each local write stores the row as dirty with a new revision and the clock's time. The row is
// first marked as synced by hand; a delete 1500 ms later then gives a client time 1.5 s later,
// sets dirty again and clears the server time.
TEST_F(WorkspaceStoreTest, WriteStoresADirtyRowWithANewRevisionAndTime) {
  store->bootstrap();
  const auto id = *store->create_folder("Work");
  const auto first = *db->get_record("folder:" + id);
  EXPECT_EQ(first.dirty, 1);
  EXPECT_EQ(first.client_updated_at, "2026-01-01T00:00:00.000Z");
  EXPECT_FALSE(first.server_updated_at);
  auto with_server_time = first;
  with_server_time.server_updated_at = "2026-01-01T00:00:00.000Z";
  with_server_time.dirty = 0;
  db->put_record(with_server_time);
  tick(1500);
  store->delete_folder(id);
  const auto second = *db->get_record("folder:" + id);
  EXPECT_NE(second.revision, first.revision);
  EXPECT_EQ(second.client_updated_at, "2026-01-01T00:00:01.500Z");
  EXPECT_TRUE(second.deleted);
  EXPECT_EQ(second.dirty, 1);
  EXPECT_FALSE(second.server_updated_at);  // a local write drops the server's time
}

TEST_F(WorkspaceStoreTest, ListsKeepTheirOrders) {
  store->bootstrap();
  // Folder names sort by letter before case or accent: "Äpfel" precedes "apple" because f sorts
  // before p, and "Banana" lands between "apple" and "Personal".
  for (const char* name : {"zebra", "Äpfel", "apple", "Banana"}) store->create_folder(name);
  std::vector<std::string> names;
  for (const auto& f : store->folders()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Äpfel", "apple", "Banana", "Personal", "zebra"}));

  // Notes list newest-updated first. Editing the older note brings it back to the top, and this
  // order is still the same after a restart.
  tick();
  const auto older = *store->create_note();
  tick();
  const auto newer = *store->create_note();
  EXPECT_EQ(store->notes()[0].id, newer);
  tick();
  store->update_note(older, "Edited", R"({"type":"doc","content":[]})");
  EXPECT_EQ(store->notes()[0].id, older);
  restart();
  EXPECT_EQ(store->notes()[0].id, older);
  EXPECT_EQ(store->notes()[1].id, newer);
}

// Updating a trashed drawing changes only its title and document: the note type, folder and
// deleted flag stay, and all of them survive a restart. A document that is not valid JSON throws
// invalid_argument.
TEST_F(WorkspaceStoreTest, UpdateNoteKeepsTypeFolderAndTrashFlag) {
  store->bootstrap();
  const auto drawing = *store->create_drawing_note();
  EXPECT_EQ(note(drawing)->note_type, "drawing");
  EXPECT_EQ(note(drawing)->document, kEmptyDrawingDocument);
  EXPECT_EQ(note(drawing)->title, "Untitled drawing");
  store->move_to_trash(drawing);
  tick();
  store->update_note(drawing, "Sketch", R"({"type":"drawing","version":2,"strokes":[[1,2]],"texts":[]})");
  restart();
  const auto* n = note(drawing);
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->deleted);
  EXPECT_EQ(n->note_type, "drawing");
  EXPECT_EQ(n->title, "Sketch");
  EXPECT_EQ(n->folder_id, store->folders()[0].id);
  EXPECT_EQ(n->document, R"({"type":"drawing","version":2,"strokes":[[1,2]],"texts":[]})");
  EXPECT_THROW(store->update_note(drawing, "x", "{broken"), std::invalid_argument);
}

// Two updates in a row leave the second one both in memory and in the stored row.
TEST_F(WorkspaceStoreTest, TwoQuickUpdatesEndWithTheSecond) {
  store->bootstrap();
  const auto id = store->notes()[0].id;
  store->update_note(id, "one", R"({"v":1})");
  store->update_note(id, "two", R"({"v":2})");
  EXPECT_EQ(note(id)->title, "two");
  restart();
  EXPECT_EQ(note(id)->title, "two");
  EXPECT_EQ(note(id)->document, R"({"v":2})");
}

// Deleting a folder trashes each of its live notes. The already-trashed note's row keeps its
// revision, because it is not rewritten, and the folder row is marked deleted. The trash then
// holds all three notes.
TEST_F(WorkspaceStoreTest, DeleteFolderTrashesLiveNotesOnlyThenTheFolder) {
  store->bootstrap();
  const auto folder = *store->create_folder("Work");
  const auto a = *store->create_note(std::optional<std::string>(folder), "a");
  const auto b = *store->create_note(std::optional<std::string>(folder), "b");
  const auto trashed = *store->create_note(std::optional<std::string>(folder), "c");
  store->move_to_trash(trashed);
  const auto trashed_revision = db->get_record("note:" + trashed)->revision;
  store->delete_folder(folder);
  EXPECT_TRUE(note(a)->deleted);
  EXPECT_TRUE(note(b)->deleted);
  EXPECT_EQ(db->get_record("note:" + trashed)->revision, trashed_revision);
  EXPECT_TRUE(db->get_record("folder:" + folder)->deleted);
  EXPECT_EQ(store->trash_notes().size(), 3u);
  EXPECT_EQ(store->selected_folder_id(), folder);  // selection left as it was
  // An unknown folder id must return without throwing, since an uncaught exception would fail the
  // test.
  store->delete_folder("no-such-folder");
}

// A note restored from the trash (move_to_trash with false) whose folder is deleted still appears
// in the all-notes view chosen by select_folder(std::nullopt).
TEST_F(WorkspaceStoreTest, RestoredNoteOfADeletedFolderIsListedUnderAllNotes) {
  store->bootstrap();
  const auto folder = *store->create_folder("Old");
  const auto n = *store->create_note(std::optional<std::string>(folder), "kept");
  store->delete_folder(folder);
  store->move_to_trash(n, false);
  store->select_folder(std::nullopt);
  const auto active = store->active_notes();
  EXPECT_TRUE(std::any_of(active.begin(), active.end(), [&](const Note& x) { return x.id == n; }));
}

// reload_local resets the selections. The folder becomes the first folder, the trashed note is
// replaced by some other note, and the unknown task section falls back to "all".
TEST_F(WorkspaceStoreTest, ReloadRestoresSelectionsThatNameNothingLive) {
  store->bootstrap();
  const auto trashed = *store->create_note();
  store->move_to_trash(trashed);
  store->select_folder(std::nullopt);
  store->select_note(trashed);
  store->select_task_section("gone");
  store->reload_local();
  EXPECT_EQ(store->selected_folder_id(), store->folders()[0].id);
  ASSERT_TRUE(store->selected_note_id());
  EXPECT_NE(*store->selected_note_id(), trashed);
  EXPECT_EQ(store->selected_task_section_id(), "all");
}

TEST_F(WorkspaceStoreTest, ANoteTooLargeToEverSyncIsRefusedAtTheWrite) {
  store->bootstrap();
  const auto id = *store->create_note(std::nullopt, "Big");
  // The largest payload is taken; one byte more is refused and changes nothing.
  const std::size_t frame = note_payload("Big", std::nullopt, R"("")").size();
  const std::string largest = "\"" + std::string(kMaxPayloadBytes - frame, 'x') + "\"";
  store->update_note(id, "Big", largest);
  ASSERT_EQ(note(id)->document, largest);
  const auto stored = db->get_record("note:" + id).value();
  // The opened row must be exactly the limit, so the limit applies to the plain payload and not to
  // the ciphertext.
  EXPECT_EQ(open_text(import_vault_key(*credentials->read(kVaultKeyItem)), stored.ciphertext, stored.nonce).size(),
            kMaxPayloadBytes);

  const struct {
    std::size_t extra;
    const char* message;
  } cases[] = {
      {1, "This note is too large to sync (3.1 MB; the limit is 3 MB). Shorten it or split it into several notes; "
          "the change was not saved."},
      {2'000'000, "This note is too large to sync (5.0 MB; the limit is 3 MB). Shorten it or split it into several "
                  "notes; the change was not saved."},
  };
  // One byte over the limit, or 2,000,000 over, throws length_error with the size in MB to one
  // decimal. The document and the stored revision stay as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    try {
      store->update_note(id, "Big", "\"" + std::string(kMaxPayloadBytes - frame + c.extra, 'y') + "\"");
      ADD_FAILURE() << "a note too large to sync was written";
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(note(id)->document, largest);
    EXPECT_EQ(db->get_record("note:" + id)->revision, stored.revision);
  }
}

// Names and titles made only of whitespace return no id and add no dirty row.
TEST_F(WorkspaceStoreTest, BlankNamesAndTitlesDoNothing) {
  store->bootstrap();
  const auto before = db->dirty_records().size();
  EXPECT_FALSE(store->create_folder("   "));
  EXPECT_FALSE(store->create_note(std::nullopt, "\n"));
  EXPECT_EQ(db->dirty_records().size(), before);
}

// Even without bootstrap, this call marks the store initialized and puts it in the "error" state.
TEST_F(WorkspaceStoreTest, FinishInitializationWithErrorMarksTheStore) {
  store->finish_initialization_with_error();
  EXPECT_TRUE(store->initialized());
  EXPECT_EQ(store->sync_state(), "error");
}

}  // namespace
}  // namespace wendrix
