/*
 * Tests the clipboard history kept by the store: trimming and blank text, repeated and older
 * texts, the ten-row cap, the length cut, deletion, rows that fail to decrypt, restarts, and a
 * `ClipboardHistory` used on its own over the shared vault key. The fixture's store is
 * bootstrapped before each test, so a vault key is in use. `copy` advances the fixture clock
 * before each capture, so every capture has its own time. That makes order and promotion times
 * something the tests can check.
 */
#include "core/clipboard_history.h"

#include <gtest/gtest.h>

#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

class ClipboardHistoryTest : public testing::StoreTest {
 protected:
  // The store is bootstrapped before each test, so a vault key is in use for every capture.
  void SetUp() override { store->bootstrap(); }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& item : store->clipboard_items()) out.push_back(item.text);
    return out;
  }
  void copy(const std::string& text) {
    tick();
    store->capture_clipboard(text);
  }
};

TEST_F(ClipboardHistoryTest, CaptureTrimsAndIgnoresBlankText) {
  copy("  word  ");
  copy(" \n\t ");
  copy("");
  EXPECT_EQ(texts(), std::vector<std::string>{"word"});
  // The database holds one row, so the blank captures stored nothing, not even hidden rows.
  EXPECT_EQ(db->all_clipboard_rows().size(), 1u);
}

TEST_F(ClipboardHistoryTest, SameTextTwiceInARowChangesNothing) {
  copy("a");
  const auto copied_at = store->clipboard_items()[0].copied_at;
  copy("a");
  ASSERT_EQ(store->clipboard_items().size(), 1u);
  // An unchanged `copied_at` shows that not even the time is refreshed.
  EXPECT_EQ(store->clipboard_items()[0].copied_at, copied_at);
}

TEST_F(ClipboardHistoryTest, CopyingAnOlderEntryPromotesItWithoutANewRow) {
  copy("one");
  copy("two");
  copy("three");
  // The list is newest first, so index 2 is "one".
  const auto id = store->clipboard_items()[2].id;
  copy("one");
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(store->clipboard_items()[0].id, id);
  // The promoted entry keeps its id but takes the current clock time.
  EXPECT_EQ(store->clipboard_items()[0].copied_at, iso_time(clock.now_ms()));
  EXPECT_EQ(db->all_clipboard_rows().size(), 3u);
}

TEST_F(ClipboardHistoryTest, EleventhTextPrunesTheOldestRow) {
  // Eleven captures leave ten rows; "text 0", the oldest, is the one removed.
  for (int i = 0; i < 11; ++i) copy("text " + std::to_string(i));
  EXPECT_EQ(db->all_clipboard_rows().size(), 10u);
  ASSERT_EQ(store->clipboard_items().size(), 10u);
  EXPECT_EQ(store->clipboard_items().front().text, "text 10");
  EXPECT_EQ(store->clipboard_items().back().text, "text 1");
}

TEST_F(ClipboardHistoryTest, LongTextIsCutTo20000Utf16Units) {
  copy(std::string(25000, 'x'));
  // ASCII is one UTF-16 unit and one byte per character, so 20000 units are 20000 bytes.
  EXPECT_EQ(store->clipboard_items()[0].text.size(), 20000u);
  // "😀" is two UTF-16 units: 10001 of them would be 20002 units, so 10000 stay.
  std::string emoji;
  for (int i = 0; i < 10001; ++i) emoji += "😀";
  copy(emoji);
  // Each kept emoji is 4 bytes in UTF-8, so 10000 of them are 40000 bytes.
  EXPECT_EQ(store->clipboard_items()[0].text.size(), 10000u * 4);
}

TEST_F(ClipboardHistoryTest, DeletedTextCopiedAgainMakesANewEntry) {
  copy("a");
  copy("b");
  const auto b = store->clipboard_items()[0].id;
  store->delete_clipboard_item(b);
  EXPECT_EQ(texts(), std::vector<std::string>{"a"});
  copy("b");
  EXPECT_EQ(texts(), (std::vector<std::string>{"b", "a"}));
  EXPECT_NE(store->clipboard_items()[0].id, b);
  // Deleting or promoting an id that does not exist changes nothing.
  store->delete_clipboard_item("absent");
  store->promote_clipboard_item("absent");
  EXPECT_EQ(texts().size(), 2u);
}

TEST_F(ClipboardHistoryTest, UnreadableEntryIsLeftOutButStillCounts) {
  copy("good");
  copy("bad");
  auto rows = db->all_clipboard_rows();
  // Flipping one character of the stored ciphertext between 'A' and 'B' always changes it, so that
  // row no longer decrypts.
  rows[0].ciphertext[2] = rows[0].ciphertext[2] == 'A' ? 'B' : 'A';
  db->put_clipboard_row(rows[0]);
  restart();
  EXPECT_EQ(texts(), std::vector<std::string>{"good"});
  // The row that fails to decrypt stays in the database even though it is left out of the list.
  EXPECT_EQ(db->all_clipboard_rows().size(), 2u);
}

TEST_F(ClipboardHistoryTest, HistorySurvivesARestartAndNeedsAKey) {
  copy("kept");
  restart();
  EXPECT_EQ(texts(), std::vector<std::string>{"kept"});
  // `open` without bootstrap leaves no vault key in use, so the capture is not stored.
  open();  // no start-up: no vault key in use
  store->capture_clipboard("ignored");
  EXPECT_EQ(db->all_clipboard_rows().size(), 1u);
}

// The history on its own, over the database and the shared vault key, as
// another process that keeps only a clipboard would use it.
TEST_F(ClipboardHistoryTest, OnItsOwnItAsksForAFullLoadWhenAnotherProcessSwitchedTheKey) {
  // A second handle on the same database file plays the other process.
  auto own_db = LocalDatabase::open(dir.path() / "wendrix.db");
  SharedVaultKey key(*own_db, *credentials);
  {
    // The shared key is loaded inside a transaction on that handle.
    LocalDatabase::Transaction tx(*own_db);
    key.load();
    tx.commit();
  }
  int loads = 0;
  // The callback counts the full loads the history asks for.
  ClipboardHistory history(*own_db, key, clock, [&] { ++loads; });
  EXPECT_FALSE(history.capture("first"));
  // After the first capture, the callback has been called exactly once.
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(history.items().size(), 1u);

  store->switch_vault_key(generate_vault_key());  // the other process
  tick();
  // A true result asks the caller to reload; the history does not call the callback itself here.
  EXPECT_TRUE(history.capture("second")) << "its list was read under the old key";
  EXPECT_EQ(loads, 1) << "the caller loads everything again";
  history.load();
  EXPECT_EQ(loads, 2);
  ASSERT_EQ(history.items().size(), 2u);
  EXPECT_EQ(history.items()[0].text, "second");
  // Sealed under the key the database names now: the other process reads it.
  store->load_clipboard_items();
  EXPECT_EQ(texts(), (std::vector<std::string>{"second", "first"}));
}

}  // namespace
}  // namespace wendrix
