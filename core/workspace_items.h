// In-memory items of the workspace store, each built from a `records` row and
// its opened payload. `updated_at` is the row's `clientUpdatedAt`.
#pragma once

#include <optional>
#include <string>

namespace wendrix {

// A payload field that may be absent, null or set. Readers treat absent and
// null alike; writers keep the difference (absent fields are left out, null
// is stored as null).
template <class T>
struct Field {
  enum class State { kAbsent, kNull, kSet };
  State state = State::kAbsent;
  T value{};

  static Field absent() { return {}; }
  static Field null() { return {State::kNull, T{}}; }
  static Field of(T v) { return {State::kSet, std::move(v)}; }
  bool is_set() const { return state == State::kSet; }
  bool is_absent() const { return state == State::kAbsent; }
  // The value, or std::nullopt when absent or null.
  std::optional<T> get() const { return is_set() ? std::optional<T>(value) : std::nullopt; }
  bool operator==(const Field&) const = default;
};

struct Folder {
  std::string id;
  std::optional<std::string> parent_id;
  bool deleted = false;
  std::string updated_at;
  std::string name;
};

struct Note {
  std::string id;
  std::optional<std::string> folder_id;
  bool deleted = false;
  std::string updated_at;
  std::string title;
  std::optional<std::string> note_type;  // "drawing", or absent for rich text
  std::string document;                  // the document as JSON text, passed through opaque
};

struct TaskSection {
  std::string id;
  bool deleted = false;
  std::string updated_at;
  std::string name;
  double order = 0;
};

struct Task {
  std::string id;
  std::optional<std::string> section_id;
  bool deleted = false;
  std::string updated_at;
  // Payload fields, in their stored order.
  Field<std::string> title;
  Field<bool> completed;
  Field<std::string> status;  // as stored; effective status via normalize_task_status
  Field<double> order;
  Field<std::string> parent_task_id;
  Field<std::string> scheduled_start;
  Field<std::string> scheduled_end;
  Field<bool> scheduled_has_time;
  Field<std::string> description;
};

struct OtpAccount {
  std::string id;
  bool deleted = false;
  std::string updated_at;
  std::string issuer;
  std::string label;
  std::string secret;
};

struct ClipboardItem {
  std::string id;
  std::string text;
  std::string copied_at;
};

}  // namespace wendrix
