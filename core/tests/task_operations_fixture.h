// Fixture and helpers shared by the task operation tests: a real database file,
// stored rows opened with the vault key, and a restart that reads everything back.
#pragma once

#include <gtest/gtest.h>

#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/envelope.h"
#include "core/random_id.h"
#include "core/task_rules.h"
#include "core/tests/store_fixture.h"
#include "core/workspace_store.h"

namespace wendrix::testing {

using OptS = std::optional<std::string>;
using Ref = Field<std::string>;

inline Ref ref(const std::string& id) { return Ref::of(id); }

// A drop between two neighbours (absent: not passed; null: passed, none there),
// optionally into another status.
inline Placement between(Ref previous, Ref next, std::optional<std::string> status = std::nullopt) {
  Placement p;
  p.status = std::move(status);
  p.previous_id = std::move(previous);
  p.next_id = std::move(next);
  return p;
}
// A pure status change: no neighbours passed.
inline Placement to_status(std::optional<std::string> status) { return between(Ref::absent(), Ref::absent(), std::move(status)); }

template <class T>
std::string show(const Field<T>& f) {
  if (f.is_absent()) return "<absent>";
  if (!f.is_set()) return "null";
  std::ostringstream out;
  out << std::boolalpha << std::setprecision(17) << f.value;
  return out.str();
}

// Every member of a task as one line, so that two tasks compare field by field
// with a readable difference.
inline std::string describe(const Task& t) {
  std::ostringstream out;
  out << t.id << " section=" << t.section_id.value_or("<none>") << " deleted=" << t.deleted
      << " updatedAt=" << t.updated_at << " title=" << show(t.title) << " completed=" << show(t.completed)
      << " status=" << show(t.status) << " order=" << show(t.order) << " parent=" << show(t.parent_task_id)
      << " start=" << show(t.scheduled_start) << " end=" << show(t.scheduled_end)
      << " hasTime=" << show(t.scheduled_has_time) << " description=" << show(t.description);
  return out.str();
}

inline std::vector<std::string> keys_of(const nlohmann::ordered_json& obj) {
  std::vector<std::string> out;
  for (const auto& [key, value] : obj.items()) out.push_back(key);
  return out;
}

class TaskOperationsTest : public StoreTest {
 protected:
  void SetUp() override {
    store->bootstrap();
    ASSERT_TRUE(store->initialized());
    ASSERT_EQ(store->sync_state(), "idle");
    personal = store->selected_task_section_id();
    ASSERT_NE(personal, "all");
    listen();
  }

  // Counts the writes that reach memory, per list.
  void listen() {
    task_writes = 0;
    section_writes = 0;
    store->set_change_listener([this](std::string_view member, std::optional<std::string_view>) {
      if (member == "tasks") ++task_writes;
      if (member == "taskSections") ++section_writes;
    });
  }
  void reopen(const std::string& language = "en-US") {
    restart(language);
    listen();
  }

  // A new task through create_task; fails the test when none is made.
  std::string add(const std::string& title, const OptS& parent = std::nullopt, const OptS& section = std::nullopt) {
    const auto id = store->create_task(title, parent, section);
    tick();
    if (!id) throw std::runtime_error("create_task made no task: " + title);
    return *id;
  }
  // A new section; it becomes the selected one.
  std::string add_section(const std::string& name) {
    const auto id = store->create_task_section(name);
    tick();
    if (!id) throw std::runtime_error("create_task_section made no section: " + name);
    return *id;
  }
  void patch(const std::string& id, const TaskPatch& p) {
    store->update_task(id, p);
    tick();
  }
  void set_order(const std::string& id, double order) {
    TaskPatch p;
    p.order = Field<double>::of(order);
    patch(id, p);
  }
  void set_status(const std::string& id, const std::string& status) {
    TaskPatch p;
    p.status = Field<std::string>::of(status);
    patch(id, p);
  }
  void place(const std::string& id, const Placement& placement) {
    store->place_task(id, placement);
    tick();
  }

  const Task& task(const std::string& id) {
    const auto* t = store->find_task(id);
    if (!t) throw std::runtime_error("no task " + id);
    return *t;
  }
  const TaskSection& section(const std::string& id) {
    const auto* s = store->find_section(id);
    if (!s) throw std::runtime_error("no section " + id);
    return *s;
  }
  double order(const std::string& id) {
    const auto& t = task(id);
    if (!t.order.is_set()) throw std::runtime_error("task without order " + id);
    return t.order.value;
  }
  std::string status(const std::string& id) { return effective_status(task(id)); }

  VaultKey key() { return import_vault_key(credentials->read(kVaultKeyItem).value()); }
  Record row(const std::string& kind, const std::string& id) {
    auto r = db->get_record(kind + ":" + id);
    if (!r) throw std::runtime_error("no row " + kind + ":" + id);
    return *r;
  }
  // The payload as it is stored, opened with the vault key.
  nlohmann::ordered_json stored(const std::string& kind, const std::string& id) {
    const auto r = row(kind, id);
    return open_payload(key(), r.ciphertext, r.nonce);
  }
  // A row written as another device or an older version would have written it.
  void put_row(const std::string& kind, const std::string& id, const OptS& parent, const std::string& payload,
               bool deleted = false) {
    const auto envelope = seal_text(key(), payload);
    Record r;
    r.pk = kind + ":" + id;
    r.id = id;
    r.kind = kind;
    r.parent_id = parent;
    r.ciphertext = envelope.ciphertext;
    r.nonce = envelope.nonce;
    r.revision = random_uuid();
    r.client_updated_at = iso_time(clock.now_ms());
    r.deleted = deleted;
    r.dirty = 0;
    db->put_record(r);
    tick();
  }
  // Revision of every row: a write anywhere changes it.
  std::map<std::string, std::string> revisions() {
    std::map<std::string, std::string> out;
    db->for_each_record([&](const Record& r) { out[r.pk] = r.revision; });
    return out;
  }

  std::string personal;
  int task_writes = 0;
  int section_writes = 0;
};

}  // namespace wendrix::testing
