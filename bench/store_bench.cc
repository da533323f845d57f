// Store benchmarks: a full load of 10 000 sealed records of about 1 KB, the
// latency of one write through the single write path, what noticing another
// process's one-row commit costs, and one `updateNote` of a 400 KB document
// as a page makes it (call text in, change event text out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "core/credential_store.h"
#include "core/envelope.h"
#include "core/local_database.h"
#include "core/operation_table.h"
#include "core/random_id.h"
#include "core/record_codec.h"
#include "core/state_events.h"
#include "core/task_rules.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {

std::string filler(std::size_t size) {
  static const std::string words = "plan review draft call write check send buy read fix ";
  std::string out;
  while (out.size() < size) out += words;
  out.resize(size);
  return out;
}

// A rich-text document of about `size` bytes, in paragraphs like a real note.
std::string document_of(std::size_t size) {
  nlohmann::ordered_json doc = {{"type", "doc"}, {"content", nlohmann::ordered_json::array()}};
  while (doc.dump().size() < size) {
    doc["content"].push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", filler(120)}}}}});
  }
  return doc.dump();
}

// Fills `db` with a realistic mix: mostly tasks and notes, some sections,
// folders and one-time-code accounts, each payload about 1 KB.
void fill(LocalDatabase& db, const VaultKey& key, int count) {
  std::vector<Record> rows;
  const std::string doc = document_of(950);
  for (int i = 0; i < count; ++i) {
    const int bucket = i % 20;  // 60% tasks, 30% notes, 4% folders, 4% accounts, 2% sections
    std::string kind;
    std::string payload;
    std::optional<std::string> parent;
    if (bucket < 12) {
      Task t;
      t.title = Field<std::string>::of("Task " + std::to_string(i));
      t.status = Field<std::string>::of("new");
      t.order = Field<double>::of(i);
      t.parent_task_id = Field<std::string>::null();
      t.description = Field<std::string>::of(filler(850));
      kind = "task";
      parent = "section-" + std::to_string(i % 50);
      payload = build_task_payload(t).dump();
    } else if (bucket < 18) {
      kind = "note";
      parent = "folder-" + std::to_string(i % 40);
      payload = note_payload("Note " + std::to_string(i), std::nullopt, doc);
    } else if (bucket == 18) {
      kind = i % 40 == 18 ? "folder" : "task_section";
      payload = kind == "folder" ? folder_payload(filler(900)) : section_payload(filler(900), i);
    } else {
      kind = "otp_account";
      payload = otp_payload(filler(400), filler(400), "JBSWY3DPEHPK3PXP");
    }
    const auto sealed = seal_text(key, payload);
    const auto id = random_uuid();
    rows.push_back({kind + ":" + id, id, kind, parent, sealed.ciphertext, sealed.nonce, random_uuid(),
                    "2026-01-01T00:00:00.000Z", std::nullopt, false, 0});
  }
  db.put_records(rows);
}

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("wendrix-bench-" + random_uuid());
    std::filesystem::create_directories(dir);
    db = LocalDatabase::open(dir / "wendrix.db");
    credentials = make_memory_credential_store();
    store = std::make_unique<WorkspaceStore>(*db, *credentials, clock, "en-US");
    store->bootstrap();
  }
  ~Fixture() {
    store.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  SystemClock clock;
  std::unique_ptr<LocalDatabase> db;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<WorkspaceStore> store;
};

void BM_ReloadLocal10000(benchmark::State& state) {
  Fixture f;
  fill(*f.db, import_vault_key(*f.credentials->read(kVaultKeyItem)), 10000);
  for (auto _ : state) {
    f.store->reload_local();
    benchmark::DoNotOptimize(f.store->tasks().size());
  }
  state.counters["records"] = static_cast<double>(f.store->tasks().size() + f.store->notes().size() +
                                                  f.store->folders().size() + f.store->task_sections().size() +
                                                  f.store->otp_accounts().size());
}
BENCHMARK(BM_ReloadLocal10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One task edit = one writeRecord (seal, store the row, update memory) with
// 10 000 records loaded; reports the median of the individual writes.
void BM_WriteRecordWith10000Loaded(benchmark::State& state) {
  Fixture f;
  fill(*f.db, import_vault_key(*f.credentials->read(kVaultKeyItem)), 10000);
  f.store->reload_local();
  const auto id = *f.store->create_inbox_task("benchmark task");
  std::vector<double> micros;
  int n = 0;
  for (auto _ : state) {
    TaskPatch patch;
    patch.title = Field<std::string>::of("edit " + std::to_string(n++));
    const auto start = std::chrono::steady_clock::now();
    f.store->update_task(id, patch);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_WriteRecordWith10000Loaded)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Another process (a second connection and store on the same file) edits one
// task; this store, with 10 000 records loaded, notices and applies that row.
// Also reports a look when nothing changed (the watch's cost every 300 ms).
void BM_NoticeOneExternalWriteWith10000Loaded(benchmark::State& state) {
  Fixture f;
  fill(*f.db, import_vault_key(*f.credentials->read(kVaultKeyItem)), 10000);
  f.store->reload_local();
  auto other_db = LocalDatabase::open(f.dir / "wendrix.db");
  WorkspaceStore other(*other_db, *f.credentials, f.clock, "en-US");
  other.bootstrap();
  const auto id = *other.create_inbox_task("edited elsewhere");
  f.store->notice_external_changes();
  std::vector<double> micros;
  std::vector<double> idle_micros;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TaskPatch patch;
    patch.title = Field<std::string>::of("edit " + std::to_string(n++));
    other.update_task(id, patch);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (!f.store->notice_external_changes()) state.SkipWithError("the change was not noticed");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    f.store->notice_external_changes();
    idle_micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::sort(idle_micros.begin(), idle_micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["idle_look_us"] = idle_micros[idle_micros.size() / 2];
}
BENCHMARK(BM_NoticeOneExternalWriteWith10000Loaded)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// 6 000 tasks and 4 000 notes of about 1 KB, as the workspace a page opens.
void fill_tasks_and_notes(LocalDatabase& db, const VaultKey& key) {
  std::vector<Record> rows;
  const std::string doc = document_of(950);
  for (int i = 0; i < 10000; ++i) {
    const bool task = i % 5 < 3;
    std::string payload;
    if (task) {
      Task t;
      t.title = Field<std::string>::of("Task " + std::to_string(i));
      t.status = Field<std::string>::of("new");
      t.order = Field<double>::of(i);
      t.description = Field<std::string>::of(filler(850));
      payload = build_task_payload(t).dump();
    } else {
      payload = note_payload("Note " + std::to_string(i), std::nullopt, doc);
    }
    const std::string kind = task ? "task" : "note";
    const auto sealed = seal_text(key, payload);
    const auto id = random_uuid();
    rows.push_back({kind + ":" + id, id, kind, (task ? "section-" : "folder-") + std::to_string(i % 40),
                    sealed.ciphertext, sealed.nonce, random_uuid(), "2026-01-01T00:00:00.000Z", std::nullopt, false,
                    0});
  }
  db.put_records(rows);
}

// One autosave of a 400 KB note as a page makes it, with 10 000 records
// loaded: the call's JSON text through the operation table (checks, write
// path, memory) and the change event text the pages receive. Reports the
// median of the individual calls.
void BM_UpdateNote400KBWith10000Loaded(benchmark::State& state) {
  Fixture f;
  fill_tasks_and_notes(*f.db, import_vault_key(*f.credentials->read(kVaultKeyItem)));
  f.store->reload_local();
  const auto id = *f.store->create_note(std::nullopt, "benchmark note");
  StateEvents events(*f.store);
  events.snapshot();
  std::size_t event_bytes = 0;
  f.store->set_change_listener([&](std::string_view member, std::optional<std::string_view> item) {
    if (auto event = events.on_change(member, item)) event_bytes += event->size();
  });
  const std::string document = document_of(400'000);
  std::vector<double> micros;
  int n = 0;
  for (auto _ : state) {
    const std::string call = nlohmann::ordered_json{{"id", id}, {"title", "edit " + std::to_string(n++)}}.dump();
    const std::string args = call.substr(0, call.size() - 1) + ",\"document\":" + document + "}";
    event_bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    run_operation_text(*f.store, "updateNote", args);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (event_bytes < document.size()) state.SkipWithError("no change event carried the document");
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_UpdateNote400KBWith10000Loaded)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace wendrix

BENCHMARK_MAIN();
