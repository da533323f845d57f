// Start-up, the write path, loading and the folder and note operations of the
// workspace store, and what it does for AccountSession and SyncEngine. Task and
// one-time-code operations live in their own files.
#include "core/workspace_store.h"

#include <algorithm>
#include <iostream>

#include "core/random_id.h"
#include "core/store_registry.h"
#include "core/sync_limits.h"
#include "core/task_rules.h"
#include "core/text_util.h"

namespace wendrix {
namespace {

// Name of the meta entry in which the vault key used to be stored; read_stored_vault_key_into_use
// moves it out.
constexpr const char* kLegacyVaultKeyMeta = "localVaultKey";

// Megabytes with one decimal, rounded up so that a size just over the limit never reads as
// the limit itself.
std::string megabytes(std::size_t bytes) {
  // Rounds up to tenths of a megabyte. Example: 5,000,001 bytes gives (5,000,001 + 99,999) /
  // 100,000 = 51, shown as "5.1 MB", while exactly 5,000,000 gives 50, shown as "5.0 MB".
  const std::size_t tenths = (bytes + 99'999) / 100'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::string too_large_to_sync(const std::string& kind, std::size_t bytes) {
  // Integer division: the limit is shown in whole megabytes.
  const std::string limit = std::to_string(kMaxPayloadBytes / 1'000'000) + " MB";
  if (kind == "note") {
    return "This note is too large to sync (" + megabytes(bytes) + "; the limit is " + limit +
           "). Shorten it or split it into several notes; the change was not saved.";
  }
  return "This item is too large to sync (" + megabytes(bytes) + "; the limit is " + limit +
         "); the change was not saved.";
}

// Linear search that returns a pointer into the vector, or null when no item has the id.
template <class Item>
Item* find_by_id(std::vector<Item>& list, std::string_view id) {
  for (auto& item : list) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace

// The callbacks handed to the sub-services send their notices back through changed(...) and
// reload_local, so observers of the store hear about them.
WorkspaceStore::WorkspaceStore(LocalDatabase& db, CredentialStore& credentials, const Clock& clock,
                               std::string system_language)
    : db_(db),
      credentials_(credentials),
      clock_(clock),
      system_language_(std::move(system_language)),
      collator_(system_language_),
      vault_key_(db, credentials),
      account_(db, vault_key_, clock, {[this] { changed("session"); }, [this] { reload_local(); }}),
      clipboard_(db, vault_key_, clock, [this] { changed("clipboardItems"); }),
      google_(db, clock, [this](std::string_view member) { changed(member); }),
      starters_(db, vault_key_),
      sync_(db, starters_, account_, sync_hooks()) {}

// Prefix test, so both "ru-RU" and "ru_RU.UTF-8" count as Russian.
bool WorkspaceStore::system_language_is_russian() const { return system_language_.rfind("ru", 0) == 0; }

// ---------------------------------------------------------------- start-up

void WorkspaceStore::read_stored_vault_key_into_use() {
  // Under the write lock: key items change only there (SharedVaultKey).
  LocalDatabase::Transaction tx(db_);
  // An earlier build kept the key in the database; move it into the credential
  // store unless that already holds one, which then wins.
  if (auto legacy = db_.get_meta(kLegacyVaultKeyMeta)) {
    std::string text = *legacy;
    // Parsed without exceptions: a JSON-quoted string is unwrapped, and any other value is used as
    // the raw text.
    auto parsed = nlohmann::json::parse(*legacy, nullptr, false);
    if (parsed.is_string()) text = parsed.get<std::string>();
    // A key the credential store already holds wins; the legacy entry is deleted either way.
    if (!credentials_.read(kVaultKeyItem)) credentials_.write(kVaultKeyItem, text);
    db_.delete_meta(kLegacyVaultKeyMeta);
  }
  vault_key_.load([this] { return account_.stored_vault_key(); });
  tx.commit();
}

// Deleted folders and notes do not count, so a workspace that holds only trashed items is seeded
// again.
void WorkspaceStore::seed_if_empty() {
  const bool any_folder = std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return !f.deleted; });
  const bool any_note = std::any_of(notes_.begin(), notes_.end(), [](const Note& n) { return !n.deleted; });
  if (any_folder || any_note) return;
  // The name is not blank, so create_folder returns an id here.
  const auto folder = create_folder("Personal");
  remember_starter("folder", *folder);
  // The explicit outer optional places the note in the new folder rather than in the selected one.
  const auto note = create_note(std::optional<std::string>(folder), "Welcome to Wendrix");
  remember_starter("note", *note);
}

void WorkspaceStore::ensure_sections_at_start() {
  const auto* inbox = find_section(kInboxSectionId);
  // The inbox is recreated when it is missing or deleted.
  if (!inbox || inbox->deleted) {
    ensure_inbox_section();
    remember_starter("task_section", kInboxSectionId);
  }
  // A second section is made only when no live section exists apart from the inbox.
  const bool other_live = std::any_of(task_sections_.begin(), task_sections_.end(), [](const TaskSection& s) {
    return !s.deleted && s.id != kInboxSectionId;
  });
  if (!other_live) {
    const auto section = create_task_section(system_language_is_russian() ? "Личное" : "Personal");
    remember_starter("task_section", *section);
  }
}

// The order matters. reload_local returns early without a loaded key, and the seeding writes
// records, which throw while the vault is locked.
void WorkspaceStore::bootstrap() {
  auto fail = [&](const std::exception& e) {
    std::cerr << "Workspace initialization failed: " << e.what() << std::endl;
    set_sync_state("error", e.what());
  };
  try {
    read_stored_vault_key_into_use();
    reload_local();
    adopt_stored_session();
    seed_if_empty();
    ensure_sections_at_start();
  } catch (const DatabaseDamagedError& e) {
    // Not the failure path: a store over a damaged file must not run at all.
    throw DatabaseDamagedError("Workspace initialization failed: " +
                                   damaged_database_message(db_.path(), e.detail(), true),
                               e.detail());
  } catch (const DatabaseError& e) {
    // A load can fail on a damaged page without SQLite naming it damage.
    std::optional<std::string> problem;
    // check_integrity gives the damage it finds, or nothing when the file is sound.
    try {
      problem = db_.check_integrity();
    } catch (const DatabaseError&) {
      // The check could not run (busy, I/O): the load's own error is reported.
    }
    // Damage is reported as damage, which makes open_workspace throw instead of running a store
    // over the file.
    if (problem) {
      throw DatabaseDamagedError(
          "Workspace initialization failed: " + damaged_database_message(db_.path(), *problem, true), *problem);
    }
    fail(e);
  } catch (const std::exception& e) {
    fail(e);
  }
  // Reached on the failure path too, so whatever waits for "initialized" always hears it unless
  // the database is damaged.
  initialized_ = true;
  changed("initialized");
}

void WorkspaceStore::finish_initialization_with_error() {
  set_sync_state("error", "Start-up did not finish in time");
  initialized_ = true;
  changed("initialized");
}

// ---------------------------------------------------------------- write path

void WorkspaceStore::write_record(const std::string& kind, const std::string& id,
                                  const std::optional<std::string>& parent_id, const std::string& payload_json,
                                  bool deleted) {
  if (!vault_key_.loaded()) throw std::runtime_error("Vault is locked");
  // Oversized payloads are refused before anything is sealed or written.
  if (payload_json.size() > kMaxPayloadBytes) throw std::length_error(too_large_to_sync(kind, payload_json.size()));
  const std::string pk = kind + ":" + id;
  // Each write to a record takes the next number. If a later write to the same record has begun
  // when this one checks again, this one drops out. Example: writes numbered 1 and 2 to "note:x"
  // leave only write 2 stored.
  const long number = ++write_sequence_[pk];
  // Sealed inside the write transaction, under the key the database names at
  // that moment: another process may have switched it since our last look.
  LocalDatabase::Transaction tx(db_);
  // Reports whether the key in use changed to the one the database names.
  const bool key_changed = vault_key_.adopt_current();
  const Envelope envelope = seal_text(vault_key_.key(), payload_json);
  if (write_sequence_[pk] != number) return;  // a later write to this record has started
  Record row{pk,       id, kind, parent_id, envelope.ciphertext, envelope.nonce, random_uuid(), iso_time(clock_.now_ms()),
             std::nullopt, deleted, 1};
  db_.put_record(row);
  tx.commit();
  // Checked again after the commit, so memory never takes an older payload than the newest write.
  if (write_sequence_[pk] != number) return;
  if (key_changed) {
    reload_local();  // every row was re-sealed by the switch; this one is read with them
  } else {
    // The revision is remembered so own_row_returned can recognise this row when sync hands it
    // back.
    loaded_revisions_[pk] = row.revision;
    apply_to_memory(row, payload_json, /*checked=*/true);
  }
  request_sync();
}

void WorkspaceStore::apply_to_memory(const Record& row, std::string_view plaintext, bool checked) {
  // Rows of a kind the registry does not know are skipped.
  if (const auto* kind = store_registry().find_kind(row.kind)) kind->apply(*this, row, plaintext, checked);
}

// ---------------------------------------------------------------- loading

void WorkspaceStore::read_with_current_key(const std::function<void()>& read, bool baseline) {
  vault_key_.read_current([&](bool current) {
    // The data version is recorded only when the read used the current key; otherwise it is set to
    // -1.
    if (baseline) seen_data_version_ = current ? db_.data_version() : -1;
    read();
  });
}

void WorkspaceStore::reload_local() {
  if (!vault_key_.loaded()) return;
  // Any reload that starts before this one ends increments the counter, and this one's results are
  // then dropped.
  const long generation = ++load_generation_;
  const auto& kinds = store_registry().kinds();
  std::vector<std::unique_ptr<KindLoad>> loads;
  // One load per kind, in the same order as kinds, so a kind's index selects its load.
  for (const auto& kind : kinds) loads.push_back(kind->start_load(*this));
  std::unordered_map<std::string, std::string> revisions;
  std::string plaintext;
  read_with_current_key([&] {
    db_.for_each_record([&](const Record& row) {
      // Revisions are recorded for every row, including unknown kinds and rows that cannot be
      // opened.
      revisions[row.pk] = row.revision;
      const auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k->kind() == row.kind; });
      if (it == kinds.end()) return;  // carried by sync, ignored by the model
      try {
        plaintext = open_text(vault_key_.key(), row.ciphertext, row.nonce);
      } catch (const EnvelopeError&) {
        return;  // unreadable rows stay in the table, invisible
      }
      loads[it - kinds.begin()]->add(row, plaintext);
    }, /*in_key_order=*/false);
  }, /*baseline=*/true);
  const unsigned key_generation = vault_key_.generation();
  if (generation != load_generation_) return;  // overtaken by a later load

  for (auto& load : loads) load->finish();
  loaded_revisions_ = std::move(revisions);
  // A generation of 0 means no earlier load, so the first load never counts as a key switch.
  const bool switched_since_last_load = loaded_key_generation_ != 0 && key_generation != loaded_key_generation_;
  loaded_key_generation_ = key_generation;
  for (const auto& kind : kinds) changed(kind->member());
  select_defaults_after_load();
  load_clipboard_items();
  load_sync_refused();
  if (switched_since_last_load) follow_stored_session();
}

void WorkspaceStore::select_defaults_after_load() {
  // A folder is chosen only when none is selected; the first live folder in list order wins.
  if (!selected_folder_id_) {
    const auto it = std::find_if(folders_.begin(), folders_.end(), [](const Folder& f) { return !f.deleted; });
    if (it != folders_.end()) select_folder(it->id);
  }
  const auto* current = selected_note_id_ ? find_by_id(notes_, *selected_note_id_) : nullptr;
  // A selected note that has vanished or been deleted is replaced by the first live note, or by
  // none.
  if (!current || current->deleted) {
    const auto it = std::find_if(notes_.begin(), notes_.end(), [](const Note& n) { return !n.deleted; });
    select_note(it != notes_.end() ? std::optional<std::string>(it->id) : std::nullopt);
  }
  // "all" is kept as it is; any other id that no longer names a live section falls back to it.
  if (selected_task_section_id_ != "all" && !selected_task_section()) select_task_section("all");
}

// ---------------------------------------------------------------- selections

void WorkspaceStore::select_folder(std::optional<std::string> id) {
  selected_folder_id_ = std::move(id);
  changed("selectedFolderId");
}

void WorkspaceStore::select_note(std::optional<std::string> id) {
  selected_note_id_ = std::move(id);
  changed("selectedNoteId");
}

void WorkspaceStore::select_task_section(std::string id) {
  selected_task_section_id_ = std::move(id);
  changed("selectedTaskSectionId");
}

void WorkspaceStore::set_focus_task_id(std::optional<std::string> id) {
  focus_task_id_ = std::move(id);
  changed("focusTaskId");
}

// ---------------------------------------------------------------- derived values

std::optional<GoogleCaller> WorkspaceStore::google_caller() const {
  const auto& s = session();
  // A caller exists only when the session holds a string token and a user object with an id.
  if (!s || !s->is_object() || !s->contains("token") || !(*s)["token"].is_string()) return std::nullopt;
  const auto user = s->find("user");
  if (user == s->end() || !user->is_object() || !user->contains("id")) return std::nullopt;
  const auto& id = (*user)["id"];
  // An id that is not a string is written as JSON text; for example, the number 42 becomes "42".
  return GoogleCaller{id.is_string() ? id.get<std::string>() : id.dump(), (*s)["token"].get<std::string>()};
}

const Note* WorkspaceStore::selected_note() const {
  if (!selected_note_id_) return nullptr;
  for (const auto& n : notes_) {
    if (n.id == *selected_note_id_) return &n;
  }
  return nullptr;
}

std::vector<Note> WorkspaceStore::active_notes() const {
  std::vector<Note> out;
  for (const auto& n : notes_) {
    // With no folder selected, every live note is listed. With a folder selected, notes that have
    // no folder are left out.
    if (!n.deleted && (!selected_folder_id_ || n.folder_id == selected_folder_id_)) out.push_back(n);
  }
  return out;
}

std::vector<Note> WorkspaceStore::trash_notes() const {
  std::vector<Note> out;
  std::copy_if(notes_.begin(), notes_.end(), std::back_inserter(out), [](const Note& n) { return n.deleted; });
  return out;
}

const TaskSection* WorkspaceStore::find_section(std::string_view id) const {
  for (const auto& s : task_sections_) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const Task* WorkspaceStore::find_task(std::string_view id) const {
  for (const auto& t : tasks_) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

const TaskSection* WorkspaceStore::selected_task_section() const {
  const auto* s = find_section(selected_task_section_id_);
  return s && !s->deleted ? s : nullptr;
}

// ---------------------------------------------------------------- folders and notes

std::optional<std::string> WorkspaceStore::create_folder(const std::string& name) {
  // Blank names create nothing and return nullopt.
  if (is_blank(name)) return std::nullopt;
  const auto id = random_uuid();
  write_record("folder", id, std::nullopt, folder_payload(name));
  select_folder(id);
  return id;
}

void WorkspaceStore::delete_folder(const std::string& id) {
  const auto* folder = find_by_id(folders_, id);
  if (!folder) return;
  // Copied because the writes below refresh the in-memory lists, which this pointer points into.
  const Folder copy = *folder;
  std::vector<Note> live;
  for (const auto& n : notes_) {
    if (!n.deleted && n.folder_id == id) live.push_back(n);
  }
  // Notes are soft-deleted before their folder and keep their folder_id.
  for (const auto& n : live) write_record("note", n.id, n.folder_id, note_payload(n.title, n.note_type, n.document), true);
  write_record("folder", copy.id, copy.parent_id, folder_payload(copy.name), true);
}

std::optional<std::string> WorkspaceStore::create_note(std::optional<std::optional<std::string>> folder_id,
                                                       std::string title) {
  if (is_blank(title)) return std::nullopt;
  // An absent outer optional means the selected folder. An inner nullopt means no folder at all.
  // Example: create_note(std::nullopt, t) files into the selected folder, while
  // create_note(std::optional<std::string>(), t) files into none.
  const auto folder = folder_id ? *folder_id : selected_folder_id_;
  const auto id = random_uuid();
  write_record("note", id, folder, note_payload(title, std::nullopt, kEmptyRichTextDocument));
  select_note(id);
  return id;
}

std::optional<std::string> WorkspaceStore::create_drawing_note(std::optional<std::optional<std::string>> folder_id,
                                                               std::string title) {
  if (is_blank(title)) return std::nullopt;
  const auto folder = folder_id ? *folder_id : selected_folder_id_;
  const auto id = random_uuid();
  write_record("note", id, folder, note_payload(title, std::string("drawing"), kEmptyDrawingDocument));
  select_note(id);
  return id;
}

void WorkspaceStore::update_note(const std::string& id, const std::string& title, const std::string& document_json) {
  const auto* note = find_by_id(notes_, id);
  if (!note || is_blank(title)) return;
  // The text goes through JsonDocument::check before the typed overload writes it.
  update_note(id, title, JsonDocument::check(document_json));
}

void WorkspaceStore::update_note(const std::string& id, const std::string& title, const JsonDocument& document) {
  const auto* note = find_by_id(notes_, id);
  if (!note || is_blank(title)) return;
  // Only title and document change: the copy leaves the old document behind.
  const auto folder_id = note->folder_id;
  const auto note_type = note->note_type;
  // The deleted flag is kept, so editing a trashed note leaves it in the trash.
  const bool deleted = note->deleted;
  write_record("note", id, folder_id, note_payload(title, note_type, document.text()), deleted);
}

// Passing deleted = false takes the note back out of the trash.
void WorkspaceStore::move_to_trash(const std::string& id, bool deleted) {
  const auto* note = find_by_id(notes_, id);
  if (!note) return;
  const Note copy = *note;
  write_record("note", id, copy.folder_id, note_payload(copy.title, copy.note_type, copy.document), deleted);
}

// ---------------------------------------------------------------- sync engine

SyncEngine::Hooks WorkspaceStore::sync_hooks() {
  SyncEngine::Hooks hooks;
  hooks.changed = [this](std::string_view member) { changed(member); };
  hooks.pulled = [this](const std::vector<Record>& rows, std::size_t most_one_by_one) {
    apply_stored_rows(rows, most_one_by_one);
  };
  hooks.first_pull_ended = [this](const std::vector<std::string>& dropped) {
    // A selected folder that the first pull dropped is cleared first.
    if (selected_folder_id_ && std::find(dropped.begin(), dropped.end(), *selected_folder_id_) != dropped.end()) {
      select_folder(std::nullopt);  // the load below selects the first folder left
    }
    reload_local();
  };
  hooks.own_row_returned = [this](const Record& row) {
    // Returns true only for rows this store has loaded, updating their known revision to the one
    // sync returned.
    const auto known = loaded_revisions_.find(row.pk);
    if (known == loaded_revisions_.end()) return false;
    known->second = row.revision;
    return true;
  };
  hooks.synced = [this] { notice_external_changes(); };
  return hooks;
}

// ---------------------------------------------------------------- account session

void WorkspaceStore::adopt_stored_session() {
  try {
    // A sync is requested only when adopt_stored reports true.
    if (account_.adopt_stored()) request_sync();
  } catch (const std::exception& e) {
    // A failure reads as "offline" when the network is down, and as "error" otherwise.
    set_sync_state(online() ? "error" : "offline", e.what());
  }
}

asio::awaitable<void> WorkspaceStore::login(nlohmann::json session) {
  // sign_in runs before the sync, which then uses the new session.
  account_.sign_in(std::move(session));
  co_await sync_now();
}

asio::awaitable<void> WorkspaceStore::logout() {
  // The server is told only when sign_out returned a token; the local state goes idle first,
  // without waiting for that call.
  auto token = account_.sign_out();
  set_sync_state("idle");
  if (token) co_await account_.end_on_server(std::move(*token));
}

// After a key switch by another process, which brings that process's session.
void WorkspaceStore::follow_stored_session() {
  // When follow_stored returns false, nothing else happens.
  if (!account_.follow_stored()) return;
  if (account_.session()) {
    request_sync();
  } else {
    set_sync_state(online() ? "idle" : "offline");
  }
}

}  // namespace wendrix
