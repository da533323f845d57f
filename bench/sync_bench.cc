// Sync benchmarks against the real wendrix-server on loopback: the first full
// sync of 10 000 records to a new device, an incremental sync of one changed
// record, and one task write with the sync round trip it starts.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <filesystem>

#include "core/api_client.h"
#include "core/envelope.h"
#include "core/random_id.h"
#include "core/record_codec.h"
#include "core/session_store.h"
#include "core/task_rules.h"
#include "core/workspace_store.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

// One simulated device: its own temporary data directory, in-memory credentials, a session store,
// a loopback API client and a store that runs its account work on this device's io_context.
// sessions is built from *credentials in the initializer list, so credentials must stay declared
// before it.
struct Device {
  explicit Device(int port)
      : dir(std::filesystem::temp_directory_path() / ("wendrix-bench-" + random_uuid())),
        credentials(make_memory_credential_store()),
        sessions(*credentials, nullptr),
        api("http://127.0.0.1:" + std::to_string(port)) {
    std::filesystem::create_directories(dir);
    db = LocalDatabase::open(dir / "wendrix.db");
    store = std::make_unique<WorkspaceStore>(*db, *credentials, clock, "en-US");
    store->attach_account_services({io.get_executor(), &api, &sessions, nullptr});
    store->bootstrap();
  }
  ~Device() {
    store.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  // Spawns the work on io, restarts the loop that an earlier run left stopped, and runs it until
  // no work remains. Anything else queued, such as a sync a write started, therefore also finishes
  // first. f.get() rethrows any exception from the coroutine.
  template <class T>
  T run(asio::awaitable<T> work) {
    auto f = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return f.get();
  }
  void sign_in(const std::string& email) {
    // at() throws when the answer has no debug_code, which the server started with --dev provides
    // and which goes straight to verify_code.
    const auto code = run(api.request_code(email)).at("debug_code").get<std::string>();
    auto session = run(api.verify_code(email, code));
    // login's awaitable yields nothing and run needs a value, so this wrapper returns 0. Store and
    // session are passed as parameters, which live in the coroutine frame.
    run([](WorkspaceStore& s, nlohmann::json sess) -> asio::awaitable<int> {
      co_await s.login(std::move(sess));
      co_return 0;
    }(*store, std::move(session)));
  }
  void sync() {
    run([](WorkspaceStore& s) -> asio::awaitable<int> {
      co_await s.sync_now();
      co_return 0;
    }(*store));
    // A sync that ends in any state but "idle" throws, so it fails the setup instead of counting
    // as done.
    if (store->sync_state() != "idle") throw std::runtime_error("sync failed: " + store->sync_state());
  }

  std::filesystem::path dir;
  SystemClock clock;
  std::unique_ptr<CredentialStore> credentials;
  SessionStore sessions;
  asio::io_context io;
  ApiClient api;
  std::unique_ptr<LocalDatabase> db;
  std::unique_ptr<WorkspaceStore> store;
};

// Adds `count` dirty tasks of about 1 KB, sealed under the device's key.
void add_tasks(Device& d, int count) {
  // Rows are sealed under the key that bootstrap left in the credential store, the same key the
  // store opens them with.
  const auto key = import_vault_key(*d.credentials->read(kVaultKeyItem));
  std::vector<Record> rows;
  for (int i = 0; i < count; ++i) {
    Task t;
    t.title = Field<std::string>::of("Task " + std::to_string(i));
    t.status = Field<std::string>::of("new");
    t.order = Field<double>::of(i);
    t.description = Field<std::string>::of(std::string(850, 'd'));
    const auto sealed = seal_text(key, build_task_payload(t).dump());
    const auto id = random_uuid();
    // The final 1 is the dirty flag, where the local benchmarks use 0, so the next sync pushes
    // these rows.
    rows.push_back({"task:" + id, id, "task", kInboxSectionId, sealed.ciphertext, sealed.nonce, random_uuid(),
                    iso_time(d.clock.now_ms()), std::nullopt, false, 1});
  }
  d.db->put_records(rows);
}

std::string unique_email() { return "bench-" + random_uuid().substr(0, 8) + "@example.com"; }

struct ServerFixture {
  // create_directories runs inside the comma expression because the server is built with paths
  // inside dir. dir is declared first, so it already holds its value.
  ServerFixture()
      : dir(std::filesystem::temp_directory_path() / ("wendrix-bench-server-" + random_uuid())),
        server((std::filesystem::create_directories(dir), std::vector<std::string>{
                   "--db", (dir / "server.db").string(), "--dev", "--key-file", (dir / "server.key").string()})) {}
  ~ServerFixture() {
    // The server stops before its database directory is removed.
    server.stop();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  server::testing::ServerProcess server;
};

void BM_FirstFullSyncOf10000(benchmark::State& state) {
  ServerFixture f;
  Device writer(f.server.port());
  const auto email = unique_email();
  writer.sign_in(email);
  add_tasks(writer, 10000);
  writer.sync();
  // Only the new device's sign-in is timed; building and destroying it are paused. Per the inline
  // note, sign-in adopts the key, then pulls and loads all 10 000 rows. Real time is used because
  // the work waits on another process.
  for (auto _ : state) {
    state.PauseTiming();
    auto reader = std::make_unique<Device>(f.server.port());
    state.ResumeTiming();
    reader->sign_in(email);  // adopts the key, then pulls and loads everything
    state.PauseTiming();
    if (reader->store->tasks().size() < 10000) state.SkipWithError("not everything arrived");
    reader.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFullSyncOf10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_IncrementalSyncOfOneRecord(benchmark::State& state) {
  ServerFixture f;
  Device writer(f.server.port());
  Device reader(f.server.port());
  const auto email = unique_email();
  writer.sign_in(email);
  add_tasks(writer, 10000);
  writer.sync();
  reader.sign_in(email);
  const auto id = writer.store->tasks().front().id;
  int n = 0;
  // The writer's edit and push are paused, so each iteration times only the reader's pull of that
  // one row.
  for (auto _ : state) {
    state.PauseTiming();
    TaskPatch patch;
    patch.title = Field<std::string>::of("edit " + std::to_string(n++));
    writer.store->update_task(id, patch);
    writer.sync();
    state.ResumeTiming();
    reader.sync();  // one record down and into memory
    state.PauseTiming();
    // n was already incremented, so n - 1 is the number in the title just written.
    if (reader.store->find_task(id)->title.value != "edit " + std::to_string(n - 1)) {
      state.SkipWithError("the edit did not arrive");
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IncrementalSyncOfOneRecord)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// What a user's task write costs with 10 000 records: the write, then the sync
// it starts (push of the one row, pull of what came back) until it has ended.
void BM_TaskWriteWithItsSyncAt10000(benchmark::State& state) {
  ServerFixture f;
  Device device(f.server.port());
  device.sign_in(unique_email());
  add_tasks(device, 10000);
  device.sync();
  device.store->reload_local();
  int n = 0;
  for (auto _ : state) {
    // Timed together with the loop run that follows, which executes the sync this write queued on
    // io until it ends; restart is needed because the previous run stopped the loop.
    const auto id = device.store->create_inbox_task("written " + std::to_string(n++));
    device.io.restart();
    device.io.run();  // the sync the write started
    state.PauseTiming();
    // A cleared dirty flag on the new row shows that the push went through, not just that the sync
    // ended idle.
    if (!id || device.store->sync_state() != "idle" || device.db->get_record("task:" + *id)->dirty != 0) {
      state.SkipWithError("the write did not sync");
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TaskWriteWithItsSyncAt10000)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace
}  // namespace wendrix

BENCHMARK_MAIN();
