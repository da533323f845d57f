// Adopting an account's vault key: `switch_vault_key` directly and through
// `login`. No exchange with a server takes place here (the store is offline or
// signed out throughout); the sync that follows a sign-in is covered by
// sync_engine_test.cc.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <map>
#include <string>

#include "core/envelope.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using nlohmann::json;
using testing::StoreTest;

// Fixed timestamp for the foreign row's client_updated_at and the foreign clip's copied_at, which
// the reseal test expects to stay unchanged.
constexpr const char* kT1 = "2026-01-01T10:00:00.000Z";

class SyncEngineVaultKeyTest : public StoreTest {
 protected:
  SyncEngineVaultKeyTest() {
    // Set offline before the services are attached, so that login and its follow-up sync never try
    // the unreachable api and the state ends as "offline".
    network.set(false);
    store->attach_account_services({io.get_executor(), &api, &sessions, &network});
  }
  // Bootstraps the store and drains the io_context, so the work that bootstrap queued has finished
  // before a test reads rows.
  void start() {
    store->bootstrap();
    io.restart();
    io.run();
  }
  // Spawns the coroutine on io and runs io until it has no work left. restart is needed because an
  // earlier run returned on running out of work. result.get rethrows the coroutine's exception,
  // which the login failure case relies on.
  template <class T>
  T run(asio::awaitable<T> work) {
    auto result = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return result.get();
  }
  // The session carries the vault key already held in credentials, so logging in adopts the same
  // key.
  json session() const {
    return {{"token", "tok-1"}, {"vault_key", *credentials->read(kVaultKeyItem)}, {"user", {{"id", 7}}}};
  }
  // Joins every Record field with "|" and writes "~" for an empty optional, so any change to a row
  // shows as a string difference.
  static std::string text_of(const Record& r) {
    return r.pk + "|" + r.id + "|" + r.kind + "|" + r.parent_id.value_or("~") + "|" + r.ciphertext + "|" + r.nonce +
           "|" + r.revision + "|" + r.client_updated_at + "|" + r.server_updated_at.value_or("~") + "|" +
           std::to_string(r.deleted) + "|" + std::to_string(r.dirty);
  }
  std::string rows_text() {
    std::string all;
    db->for_each_record([&](const Record& r) { all += text_of(r) + "\n"; });
    return all;
  }
  std::string clipboard_text() {
    std::string all;
    for (const auto& c : db->all_clipboard_rows())
      all += c.id + "|" + c.ciphertext + "|" + c.nonce + "|" + c.copied_at + "\n";
    return all;
  }

  // Never contacted: the store stays offline.
  ApiClient api{"http://127.0.0.1:9"};
  SessionStore sessions{*credentials, nullptr};
  ManualNetworkStatus network;
  asio::io_context io;
};

// Login with the key already stored: no record or clipboard row changes, the session is saved, and
// the store stays offline.
TEST_F(SyncEngineVaultKeyTest, LoginWithTheStoredKeyChangesNoRecord) {
  start();
  store->capture_clipboard("copied text");
  const auto rows = rows_text();
  const auto clips = clipboard_text();
  run(store->login(session()));
  EXPECT_EQ(rows_text(), rows);
  EXPECT_EQ(clipboard_text(), clips);
  EXPECT_EQ(sessions.load(), session());
  EXPECT_EQ(store->sync_state(), "offline");
}

TEST_F(SyncEngineVaultKeyTest, SwitchVaultKeyResealsReadableRowsAndLeavesOthers) {
  start();
  store->capture_clipboard("copied text");
  // Kept so each resealed row's plaintext can be compared with what the old key opened.
  const VaultKey old_key = import_vault_key(*credentials->read(kVaultKeyItem));
  const VaultKey stranger = import_vault_key(generate_vault_key());
  // Sealed under an unrelated key, so the store cannot open it; the row and clip built from it
  // must be left exactly as they are.
  const auto foreign = seal_text(stranger, R"({"title":"x"})");
  Record unreadable{"note:foreign", "foreign", "note", std::nullopt, foreign.ciphertext, foreign.nonce, "rev-f", kT1,
                    std::nullopt,   false,     0};
  db->put_record(unreadable);
  db->put_clipboard_row({"clip-foreign", foreign.ciphertext, foreign.nonce, kT1});
  std::map<std::string, Record> before;
  db->for_each_record([&](const Record& r) { before[r.pk] = r; });
  const auto clips_before = db->all_clipboard_rows();
  const auto note_count = store->notes().size();

  // Advances the clock so the resealed rows' client_updated_at must move to the new time.
  tick(5000);
  const std::string next_text = generate_vault_key();
  const VaultKey next = import_vault_key(next_text);
  store->switch_vault_key(next_text);

  EXPECT_EQ(credentials->read(kVaultKeyItem), next_text);
  int resealed = 0;
  db->for_each_record([&](const Record& r) {
    SCOPED_TRACE(r.pk);
    const Record& old = before.at(r.pk);
    if (r.pk == unreadable.pk) {
      EXPECT_EQ(text_of(r), text_of(unreadable));
      return;
    }
    ++resealed;
    EXPECT_EQ(open_text(next, r.ciphertext, r.nonce), open_text(old_key, old.ciphertext, old.nonce));
    EXPECT_NE(r.revision, old.revision);
    EXPECT_EQ(r.client_updated_at, iso_time(clock.now_ms()));
    EXPECT_EQ(r.dirty, 1);
    EXPECT_EQ(r.parent_id, old.parent_id);
    EXPECT_EQ(r.deleted, old.deleted);
  });
  // Every row except the foreign one was resealed.
  EXPECT_EQ(resealed + 1, static_cast<int>(before.size()));
  for (const auto& c : db->all_clipboard_rows()) {
    SCOPED_TRACE(c.id);
    const auto old =
        std::find_if(clips_before.begin(), clips_before.end(), [&](const auto& o) { return o.id == c.id; });
    ASSERT_NE(old, clips_before.end());
    EXPECT_EQ(c.copied_at, old->copied_at);
    if (c.id == "clip-foreign") {
      EXPECT_EQ(c.ciphertext, old->ciphertext);
    } else {
      EXPECT_EQ(open_text(next, c.ciphertext, c.nonce), open_text(old_key, old->ciphertext, old->nonce));
    }
  }
  EXPECT_EQ(store->notes().size(), note_count);
  // The foreign clip stays in the table, but only the readable clip appears among the items.
  ASSERT_EQ(store->clipboard_items().size(), 1u);
  EXPECT_EQ(store->clipboard_items()[0].text, "copied text");
}

TEST_F(SyncEngineVaultKeyTest, SwitchVaultKeyFailuresKeepKeyAndRows) {
  const auto failure = [&](const std::string& key) -> std::string {
    try {
      store->switch_vault_key(key);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  // Before bootstrap the store refuses with "Local vault unavailable".
  EXPECT_EQ(failure(generate_vault_key()), "Local vault unavailable");  // before start-up
  start();
  const auto key = credentials->read(kVaultKeyItem);
  const auto rows = rows_text();
  // Arbitrary text, a short string and a valid key with extra characters are each rejected,
  // leaving the stored key and every row untouched.
  for (const std::string& bad : {std::string("not a key"), std::string("AAAA"), generate_vault_key() + "AAAA"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure(bad), "Invalid recovery key");
    EXPECT_EQ(credentials->read(kVaultKeyItem), key);
    EXPECT_EQ(rows_text(), rows);
  }
  // Through login the session is stored all the same.
  json bad_session = session();
  bad_session["vault_key"] = "not a key";
  try {
    run(store->login(bad_session));
    ADD_FAILURE() << "login succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid recovery key");
  }
  EXPECT_EQ(sessions.load(), bad_session);
  EXPECT_EQ(credentials->read(kVaultKeyItem), key);
}

}  // namespace
}  // namespace wendrix
