// The workspace store: the one holder of the user's data in clear.
//
// Every record of the local database is decrypted into typed lists; views read
// them and change data only through the operations below, and every operation
// that changes a record goes through `write_record`, which seals the payload,
// stores the row as dirty with a new revision, updates the in-memory list and
// asks for a sync.
//
// Thread contract: the store lives on one thread (the core loop); it has no
// locks. Operations run to completion before the next starts, so "the last
// write started wins" and "the last load started wins" hold trivially; the
// write sequence map and load generation still guard them should a step ever
// become asynchronous.
//
// Errors: operations throw std::exception with the message the user sees
// ("Vault is locked", a database message). A missing record, a blank title or
// a blank name does nothing and reports nothing (null results).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "core/account_session.h"
#include "core/api_client.h"
#include "core/calendar/google_calendar.h"
#include "core/clipboard_history.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "core/envelope.h"
#include "core/local_database.h"
#include "core/network_status.h"
#include "core/session_store.h"
#include "core/shared_vault_key.h"
#include "core/starter_records.h"
#include "core/sync_engine.h"
#include "core/task_operations.h"
#include "core/record_codec.h"
#include "core/text_collation.h"
#include "core/timers.h"
#include "core/workspace_items.h"

namespace wendrix {

// What the account and sync layer needs; a store without it works locally
// only (no session is adopted, no sync is asked for).
struct AccountServices {
  asio::any_io_executor executor;        // the store's loop
  ApiClient* api = nullptr;
  SessionStore* sessions = nullptr;
  const NetworkStatus* network = nullptr;  // null: always online
  Timers* timers = nullptr;                 // null: no sync tick, no change watch
};

class WorkspaceStore {
 public:
  // `system_language` is the operating system's preferred language tag ("ru-RU",
  // "en_US.UTF-8", …); it names seeded sections and drives text collation.
  WorkspaceStore(LocalDatabase& db, CredentialStore& credentials, const Clock& clock, std::string system_language);

  // Called after each change with the name of the state member that changed
  // ("tasks", "selectedFolderId", "syncState", …). `item_id` is set when one
  // item of a list was written (the list's other items are unchanged); it is
  // absent when the member may have changed as a whole.
  using ChangeListener = std::function<void(std::string_view member, std::optional<std::string_view> item_id)>;
  void set_change_listener(ChangeListener listener) {
    listener_ = std::move(listener);
  }

  // Connects the account and sync layer; call before `bootstrap`.
  void attach_account_services(AccountServices services) {
    services_ = services;
    account_.attach(services.api, services.sessions);
    sync_.attach(services.executor, services.api, services.network, services.timers);
  }

  // ---- start-up and loading
  // Ends with initialized() true, failed steps reported as the start-up
  // failure; throws only DatabaseDamagedError: a damaged database stops
  // start-up before anything is written to it.
  void bootstrap();
  void finish_initialization_with_error();
  void reload_local();
  bool has_vault_key() const { return vault_key_.loaded(); }

  // ---- other processes on the same data directory
  // Brings the lists up to date with what other processes committed since the
  // last look: the rows they changed, or everything after a vault key switch
  // or a large change. Returns false, having read one number, when nothing
  // changed; this process's own commits never count. Operations call it first.
  bool notice_external_changes();
  // Looks every `interval` through the attached timers.
  void start_change_watch(std::chrono::milliseconds interval = std::chrono::milliseconds(300));
  void stop_change_watch();

  // ---- folders and notes
  std::optional<std::string> create_folder(const std::string& name);
  void delete_folder(const std::string& id);
  // `folder_id` absent means the selected folder.
  std::optional<std::string> create_note(std::optional<std::optional<std::string>> folder_id = std::nullopt,
                                         std::string title = "Untitled");
  std::optional<std::string> create_drawing_note(std::optional<std::optional<std::string>> folder_id = std::nullopt,
                                                 std::string title = "Untitled drawing");
  // Throws std::invalid_argument("The note document is not valid JSON") unless
  // `document_json` is one JSON value.
  void update_note(const std::string& id, const std::string& title, const std::string& document_json);
  void update_note(const std::string& id, const std::string& title, const JsonDocument& document);
  void move_to_trash(const std::string& id, bool deleted = true);

  // ---- selections (set directly by views)
  void select_folder(std::optional<std::string> id);
  void select_note(std::optional<std::string> id);
  void select_task_section(std::string id);
  void set_focus_task_id(std::optional<std::string> id);

  // ---- task sections and tasks
  std::optional<std::string> create_task_section(const std::string& name);
  std::string ensure_inbox_section();
  void rename_task_section(const std::string& id, const std::string& name);
  void delete_task_section(const std::string& id);
  // Operations that read the section selection take an optional `selection`
  // ("all" or a section id) that stands in for the store's for that call: a
  // script has no tasks view whose selection it could mean.
  //
  // `section_id` absent means the parent's section for a subtask, else the
  // selected section ("all" gives the inbox). Throws std::invalid_argument for
  // a parent that does not exist or is deleted, a section other than the
  // parent's, and schedule times that are not ISO 8601 times (times are stored
  // as UTC with milliseconds).
  std::optional<std::string> create_task(const std::string& title,
                                         const std::optional<std::string>& parent_task_id = std::nullopt,
                                         const std::optional<std::string>& section_id = std::nullopt,
                                         const NewTaskFields& fields = {});
  std::optional<std::string> create_root_task(const std::optional<std::string>& selection = std::nullopt);
  // Throws std::invalid_argument when `start` or `end` is not a time, or the end is before the start.
  std::optional<std::string> create_scheduled_task(const std::string& title, const std::string& start,
                                                   const std::string& end, bool has_time = true,
                                                   const std::optional<std::string>& selection = std::nullopt);
  std::optional<std::string> create_inbox_task(const std::string& title);
  // Throws std::invalid_argument for schedule times that are not times and for
  // a new parent that is the task itself, one of its subtasks, missing,
  // deleted, or in another section (the hierarchy stays a tree per section).
  void update_task(const std::string& id, const TaskPatch& patch);
  // Throws std::invalid_argument for a status other than the five.
  void place_task(const std::string& id, const Placement& placement);
  void move_task_to_section(const std::string& id, const std::string& section_id);
  void toggle_task(const std::string& id);
  void delete_task(const std::string& id);

  // ---- clipboard history (ClipboardHistory)
  void capture_clipboard(const std::string& text) {
    if (clipboard_.capture(text)) reload_local();  // another process switched the key meanwhile
  }
  void promote_clipboard_item(const std::string& id) { clipboard_.promote(id); }
  void delete_clipboard_item(const std::string& id) { clipboard_.remove(id); }
  void load_clipboard_items() { clipboard_.load(); }

  // ---- one-time-code accounts
  std::optional<std::string> create_otp_account(const std::string& issuer, const std::string& label,
                                                const std::string& secret);
  void delete_otp_account(const std::string& id);

  // ---- account session (AccountSession) and sync (SyncEngine)
  // Never throws: reports through sync_state.
  asio::awaitable<void> sync_now() { return sync_.sync_now(); }
  // Fails when saving the session or the key switch fails; waits for the sync.
  asio::awaitable<void> login(nlohmann::json session);
  // Signed out once the first step is done; then waits, without holding the
  // loop, for the server to end the session (best effort, never throws).
  [[nodiscard]] asio::awaitable<void> logout();
  // Adopts `key_text` as the vault key, re-sealing every readable record and
  // clipboard entry under it in one transaction (see SharedVaultKey).
  void switch_vault_key(const std::string& key_text) { account_.switch_vault_key(key_text); }
  // The platform's reports: network regained asks for a sync, lost sets "offline".
  void network_changed(bool online) { sync_.network_changed(online); }
  // The 20000 ms tick: asks for a sync only while the window is shown.
  void set_window_visible(bool visible) { sync_.set_window_visible(visible); }
  bool window_visible() const { return sync_.window_visible(); }
  void sync_tick() { sync_.tick(); }
  // Starts the repeating tick (20000 ms) through the attached timers.
  void start_sync_timer(std::chrono::milliseconds interval = std::chrono::milliseconds(20000)) {
    sync_.start_timer(interval);
  }
  void stop_sync_timer() { sync_.stop_timer(); }

  // ---- Google calendars (GoogleCalendar): the caller is the signed-in user
  // with the session's token; none when nobody is signed in.
  GoogleCalendar& google() { return google_; }
  const GoogleCalendar& google() const { return google_; }
  std::optional<GoogleCaller> google_caller() const;

  // ---- state
  const std::vector<Folder>& folders() const { return folders_; }
  const std::vector<Note>& notes() const { return notes_; }
  const std::vector<TaskSection>& task_sections() const { return task_sections_; }
  const std::vector<Task>& tasks() const { return tasks_; }
  const std::vector<OtpAccount>& otp_accounts() const { return otp_accounts_; }
  const std::vector<ClipboardItem>& clipboard_items() const { return clipboard_.items(); }
  const std::optional<std::string>& selected_folder_id() const { return selected_folder_id_; }
  const std::optional<std::string>& selected_note_id() const { return selected_note_id_; }
  const std::string& selected_task_section_id() const { return selected_task_section_id_; }
  const std::optional<std::string>& focus_task_id() const { return focus_task_id_; }
  const std::optional<nlohmann::json>& session() const { return account_.session(); }
  const std::string& sync_state() const { return sync_.state(); }
  // Why the last sync or start-up failed; set only while sync_state() is "error".
  const std::optional<std::string>& sync_error() const { return sync_.error(); }
  // Records set aside by the sync, by pk.
  const std::vector<SyncRefusal>& sync_refused() const { return sync_.refused(); }
  bool initialized() const { return initialized_; }

  // ---- derived values
  const Note* selected_note() const;
  std::vector<Note> active_notes() const;
  std::vector<Note> trash_notes() const;
  const TaskSection* selected_task_section() const;
  bool is_all_tasks_view() const { return selected_task_section_id_ == "all"; }
  std::vector<Task> active_tasks() const;

  const Task* find_task(std::string_view id) const;
  const TaskSection* find_section(std::string_view id) const;

 private:
  // The domains register the record kinds that fill the lists below.
  friend struct StoreDomains;
  template <class Item>
  friend class ListKind;

  // The single write path. `payload_json` is the payload's JSON text.
  void write_record(const std::string& kind, const std::string& id, const std::optional<std::string>& parent_id,
                    const std::string& payload_json, bool deleted = false);
  // Puts the opened row into its list through its record kind (store_registry.h).
  // `checked`: the payload was built here from checked parts (the write path).
  void apply_to_memory(const Record& row, std::string_view plaintext, bool checked = false);
  void write_task(const Task& task);  // payload from build_task_payload, parent = section
  // The task `parent_id` when it can take subtasks; throws std::invalid_argument when missing or deleted.
  const Task& live_parent_task(const std::string& parent_id) const;
  void read_stored_vault_key_into_use();
  // Runs `read` inside one ReadSnapshot in which the key in use opens the rows,
  // adopting first the key another process switched to (which moves
  // vault_key_.generation()). With `baseline`, records the data version the
  // reads reflect.
  void read_with_current_key(const std::function<void()>& read, bool baseline);
  void apply_external_changes();
  // Brings the lists up to date with rows just stored (a pull's page, another
  // process's commits): one by one, or one full load beyond `most_one_by_one`.
  void apply_stored_rows(const std::vector<Record>& rows, std::size_t most_one_by_one);
  void select_defaults_after_load();
  void seed_if_empty();
  void remember_starter(const std::string& kind, const std::string& id) { starters_.remember(kind, id); }
  void ensure_sections_at_start();
  void adopt_stored_session();
  void follow_stored_session();
  void request_sync() { sync_.request(); }  // starts `sync_now` without waiting for it
  void load_sync_refused() { sync_.load_refused(); }
  void set_sync_state(const std::string& state, std::optional<std::string> error = std::nullopt) {
    sync_.set_state(state, std::move(error));
  }
  bool online() const { return sync_.online(); }
  // What the sync engine tells of a pull.
  SyncEngine::Hooks sync_hooks();
  void changed(std::string_view member, std::optional<std::string_view> item_id = std::nullopt) {
    if (listener_) listener_(member, item_id);
  }
  bool system_language_is_russian() const;
  std::vector<const Task*> live_siblings(const std::optional<std::string>& section_id,
                                         const std::optional<std::string>& parent_task_id,
                                         const std::string* excluding) const;

  LocalDatabase& db_;
  CredentialStore& credentials_;
  const Clock& clock_;
  std::string system_language_;
  TextCollator collator_;
  PayloadReader reader_;
  ChangeListener listener_;

  std::vector<Folder> folders_;
  std::vector<Note> notes_;
  std::vector<TaskSection> task_sections_;
  std::vector<Task> tasks_;
  std::vector<OtpAccount> otp_accounts_;
  std::optional<std::string> selected_folder_id_;
  std::optional<std::string> selected_note_id_;
  std::string selected_task_section_id_ = "all";
  std::optional<std::string> focus_task_id_;
  bool initialized_ = false;

  AccountServices services_;

  SharedVaultKey vault_key_;
  AccountSession account_;
  ClipboardHistory clipboard_;
  GoogleCalendar google_;
  StarterRecords starters_;
  SyncEngine sync_;
  std::unordered_map<std::string, long> write_sequence_;
  long load_generation_ = 0;
  // What the lists reflect: the data version of the last load (another
  // process's commit changes it) and the revision of every row by `pk`.
  std::int64_t seen_data_version_ = -1;
  unsigned loaded_key_generation_ = 0;
  std::unordered_map<std::string, std::string> loaded_revisions_;
  std::unique_ptr<Timer> change_watch_;
};

}  // namespace wendrix
