// The growth points of the workspace store, as tables that each domain fills
// from its own file: store operations (name, parameters, kind), state members
// (name, encoder) and record kinds (kind, list, order). The operation table,
// the state events and the store's load and write paths read these tables;
// nothing else lists operations, members or kinds.
//
// Domains register through one function each (StoreDomains, below), called in
// a fixed order when the tables are first used. The order is the order of
// `wendrix call --help`. Explicit functions rather than static registration
// objects: a static library drops an object file nothing refers to, and its
// registrations with it.
//
// Thread contract: the tables are built once, on first use (thread-safe static
// initialisation), and are read-only afterwards.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/api_client.h"
#include "core/record_codec.h"
#include "core/workspace_store.h"

namespace wendrix {

// ---------------------------------------------------------------- operations

enum class ParamType {
  kText,
  kNullableText,
  kNumber,
  kNullableNumber,
  kBoolean,
  kNullableBoolean,
  kObject,
  kAny,
  // Any JSON value, kept as its validated text (whitespace removed) and never
  // parsed into a tree: a note's document.
  kDocument,
};

// "text", "text or null", …: the names `wendrix call --help` shows.
const char* param_type_name(ParamType type);

struct Param {
  const char* name;
  ParamType type;
  bool required;
};

// The arguments of one call, checked against the operation's parameters:
// every member is a parameter of the right type and every required one is
// present. Members of kDocument parameters are held as text only.
class OperationArgs {
 public:
  OperationArgs(const nlohmann::ordered_json& values, const std::map<std::string, JsonDocument, std::less<>>& documents)
      : values_(values), documents_(documents) {}

  bool contains(const char* name) const { return values_.contains(name) || documents_.count(name) != 0; }
  const nlohmann::ordered_json& at(const char* name) const { return values_.at(name); }
  std::string text(const char* name) const { return values_.at(name).get<std::string>(); }
  // Null gives std::nullopt.
  std::optional<std::string> nullable_text(const char* name) const;
  template <class T>
  T value(const char* name, T fallback) const {
    return values_.value(name, std::move(fallback));
  }
  // Absent, null or set, as given.
  template <class T>
  Field<T> field(const char* name) const {
    if (!values_.contains(name)) return Field<T>::absent();
    const auto& v = values_.at(name);
    if (v.is_null()) return Field<T>::null();
    return Field<T>::of(v.get<T>());
  }
  // A kDocument argument.
  const JsonDocument& document(const char* name) const { return documents_.find(name)->second; }

 private:
  const nlohmann::ordered_json& values_;
  const std::map<std::string, JsonDocument, std::less<>>& documents_;
};

// A call refused before running: the message says why.
class OperationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class OperationKind {
  kWrite,    // changes records or state; runs on the store's loop and returns at once
  kQuery,    // reads only
  kWaiting,  // waits for the network: a coroutine on the store's loop
};

const char* operation_kind_name(OperationKind kind);  // "write", "query", "waiting"

using OperationResult = nlohmann::ordered_json;
using RunOperation = std::function<OperationResult(WorkspaceStore&, const OperationArgs&)>;
// Named coroutine functions (coroutine lambdas in a table trip g++ 12). The
// arguments are checked and owned by the coroutine.
using WaitOperation = asio::awaitable<OperationResult> (*)(WorkspaceStore&, ApiClient&, nlohmann::ordered_json args);

struct Operation {
  const char* name;
  std::vector<Param> params;
  OperationKind kind;
  RunOperation run;         // kWrite and kQuery
  WaitOperation wait = nullptr;  // kWaiting
};

// ---------------------------------------------------------------- state members

// Appends the member's value as JSON text to `out`.
using WriteMember = void (*)(const WorkspaceStore&, std::string& out);
// Appends the list item `id` and returns its index; std::nullopt, writing
// nothing, when the list does not hold it.
using WriteListItem = std::optional<std::size_t> (*)(const WorkspaceStore&, std::string_view id, std::string& out);

struct StateMember {
  const char* name;
  // Its place among the members of the snapshot (and of `wendrix state`):
  // members are written by ascending place, so a new member picks a free number.
  int place;
  WriteMember write;
  WriteListItem write_item = nullptr;  // lists only
};

// ---------------------------------------------------------------- record kinds

// A full load of one kind: items are gathered while the rows are read, then
// replace the list in one step.
class KindLoad {
 public:
  virtual ~KindLoad() = default;
  virtual void add(const Record& row, std::string_view plaintext) = 0;
  // Replaces the store's list with the gathered items, in the list's order.
  virtual void finish() = 0;
};

class RecordKind {
 public:
  virtual ~RecordKind() = default;
  virtual std::string_view kind() const = 0;    // "note"
  virtual std::string_view member() const = 0;  // the list it fills: "notes"
  // Upserts the opened row into its list, keeping the list's order. False
  // when the payload does not read (the list is unchanged). `checked`: the
  // payload was built by this store from checked parts (the write path), so
  // a note's document is taken as it stands.
  virtual bool apply(WorkspaceStore& store, const Record& row, std::string_view plaintext, bool checked) const = 0;
  virtual std::unique_ptr<KindLoad> start_load(WorkspaceStore& store) const = 0;
};

// ---------------------------------------------------------------- the tables

class StoreRegistry {
 public:
  void add(Operation operation);
  void add(StateMember member);
  void add(std::unique_ptr<RecordKind> kind);
  // A paragraph that `wendrix call --help` prints after the operations.
  void add_help_note(std::string text) { help_notes_.push_back(std::move(text)); }

  // In registration order.
  const std::vector<Operation>& operations() const { return operations_; }
  const Operation* find_operation(std::string_view name) const;
  // By ascending place.
  const std::vector<StateMember>& members() const { return members_; }
  const StateMember* find_member(std::string_view name) const;
  const std::vector<std::unique_ptr<RecordKind>>& kinds() const { return kinds_; }
  const RecordKind* find_kind(std::string_view kind) const;
  const std::vector<std::string>& help_notes() const { return help_notes_; }

 private:
  std::vector<std::string> help_notes_;
  std::vector<Operation> operations_;
  std::vector<StateMember> members_;
  std::vector<std::unique_ptr<RecordKind>> kinds_;
};

// The tables, built on first use. Throws std::logic_error at that first use
// when two registrations share a name or a place.
const StoreRegistry& store_registry();

// The domains' registration functions, one file each (account_domain.cc,
// notes_domain.cc, …). Members of the store's class reach its lists for the
// record kinds; nothing but registration happens in them.
struct StoreDomains {
  static void account(StoreRegistry& r);
  static void notes(StoreRegistry& r);
  static void tasks(StoreRegistry& r);
  static void clipboard(StoreRegistry& r);
  static void codes(StoreRegistry& r);
  static void google(StoreRegistry& r);  // core/calendar/google_domain.cc
  static void translation(StoreRegistry& r);
};

}  // namespace wendrix
