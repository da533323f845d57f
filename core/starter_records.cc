#include "core/starter_records.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/task_rules.h"

namespace wendrix {
namespace {

constexpr const char* kStarterMeta = "starterRecords";

std::string fingerprint(const Record& row, std::string_view plaintext) {
  std::string text = row.kind;
  text += '\0';
  text += row.parent_id.value_or("");
  text += '\0';
  text += row.deleted ? '1' : '0';
  text += '\0';
  text += plaintext;
  return sha256_hex(text);
}

void store_fingerprints(LocalDatabase& db, const std::map<std::string, std::string>& fingerprints) {
  if (fingerprints.empty()) {
    db.delete_meta(kStarterMeta);
  } else {
    db.put_meta(kStarterMeta, nlohmann::json(fingerprints).dump());
  }
}

std::map<std::string, std::string> read_fingerprints(LocalDatabase& db) {
  std::map<std::string, std::string> out;
  const auto stored = db.get_meta(kStarterMeta);
  if (!stored) return out;
  const auto parsed = nlohmann::json::parse(*stored, nullptr, false);
  if (!parsed.is_object()) return out;  // unreadable: every record counts as the user's
  for (const auto& [pk, value] : parsed.items()) {
    if (value.is_string()) out[pk] = value.get<std::string>();
  }
  return out;
}

}  // namespace

void StarterRecords::remember(const std::string& kind, const std::string& id) {
  const std::string pk = kind + ":" + id;
  LocalDatabase::Transaction tx(db_);
  const auto row = db_.get_record(pk);
  if (!row || !vault_key_.loaded()) return;
  auto fingerprints = read_fingerprints(db_);
  try {
    fingerprints[pk] = fingerprint(*row, open_text(vault_key_.key(), row->ciphertext, row->nonce));
  } catch (const EnvelopeError&) {
    return;  // re-sealed by another process's key switch since: not remembered, so kept as the user's
  }
  store_fingerprints(db_, fingerprints);
  tx.commit();
}

StarterRecords::Pending StarterRecords::load() {
  Pending pending;
  pending.fingerprints = read_fingerprints(db_);
  return pending;
}

bool StarterRecords::untouched(const Pending& starters, const Record& row) {
  const auto it = starters.fingerprints.find(row.pk);
  if (it == starters.fingerprints.end() || !vault_key_.loaded()) return false;
  try {
    return fingerprint(row, open_text(vault_key_.key(), row.ciphertext, row.nonce)) == it->second;
  } catch (const EnvelopeError&) {
    return false;  // not readable here: keep it as it is
  }
}

std::vector<std::string> StarterRecords::settle(Pending& starters, bool account_holds_workspace) {
  // Read again inside the transaction: another process may have seeded or settled since.
  starters.fingerprints = read_fingerprints(db_);
  // Forget what the user changed and what the account now holds its own copy of.
  std::vector<Record> unchanged;
  for (auto it = starters.fingerprints.begin(); it != starters.fingerprints.end();) {
    const auto row = db_.get_record(it->first);
    if (!row || starters.from_account.count(it->first) || !untouched(starters, *row)) {
      it = starters.fingerprints.erase(it);
    } else {
      unchanged.push_back(*row);
      ++it;
    }
  }
  std::vector<std::string> dropped;
  if (account_holds_workspace) {
    // Leaves first, so that a folder whose only note is the untouched welcome note goes
    // with it, while a folder or section holding anything else stays.
    std::stable_partition(unchanged.begin(), unchanged.end(),
                          [](const Record& r) { return r.kind != "folder" && r.kind != "task_section"; });
    std::set<std::string> gone;
    for (const auto& row : unchanged) {
      // The inbox has one id on every device; one the account lacks is kept and pushed.
      if (row.kind == "task_section" && row.id == kInboxSectionId) continue;
      const auto children = db_.live_children(row.id);
      if (std::any_of(children.begin(), children.end(), [&](const std::string& pk) { return !gone.count(pk); })) {
        continue;
      }
      db_.delete_record(row.pk);
      gone.insert(row.pk);
      starters.fingerprints.erase(row.pk);
      dropped.push_back(row.id);
    }
  }
  store_fingerprints(db_, starters.fingerprints);
  return dropped;
}

}  // namespace wendrix
