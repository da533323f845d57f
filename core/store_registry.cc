/*
 * Holds the operations, state members and record kinds that the store's domains register, built
 * once by store_registry() from the StoreDomains calls in their listed order. Each add throws
 * std::logic_error on a duplicate or an incomplete entry, so a registration mistake fails on the
 * registry's first use. Lookups are linear scans by name.
 */
#include "core/store_registry.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace wendrix {

// kAny and kDocument share one label; the final return covers values outside the enum.
const char* param_type_name(ParamType t) {
  switch (t) {
    case ParamType::kText: return "text";
    case ParamType::kNullableText: return "text or null";
    case ParamType::kNumber: return "number";
    case ParamType::kNullableNumber: return "number or null";
    case ParamType::kBoolean: return "boolean";
    case ParamType::kNullableBoolean: return "boolean or null";
    case ParamType::kObject: return "object";
    case ParamType::kAny:
    case ParamType::kDocument: return "JSON value";
  }
  return "";
}

const char* operation_kind_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::kWrite: return "write";
    case OperationKind::kQuery: return "query";
    case OperationKind::kWaiting: return "waiting";
  }
  return "";
}

std::optional<std::string> OperationArgs::nullable_text(const char* name) const {
  const auto& v = values_.at(name);
  // at throws for a name the arguments lack, and get throws for a non-null value that is not a
  // string.
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

void StoreRegistry::add(Operation operation) {
  if (find_operation(operation.name)) throw std::logic_error(std::string("Operation registered twice: ") + operation.name);
  const bool waits = operation.kind == OperationKind::kWaiting;
  // A waiting operation must carry `wait` and any other kind `run`; the other body is not checked.
  if (waits ? !operation.wait : !operation.run) {
    throw std::logic_error(std::string("Operation without a body of its kind: ") + operation.name);
  }
  operations_.push_back(std::move(operation));
}

void StoreRegistry::add(StateMember member) {
  for (const auto& m : members_) {
    // Both name and place must be unique, since place alone fixes the member's position.
    if (std::string_view(m.name) == member.name || m.place == member.place) {
      throw std::logic_error(std::string("State member registered twice (name or place): ") + member.name);
    }
  }
  // Inserting before the first member with a greater place keeps members_ sorted whatever the
  // registration order, e.g. places registered as 3, 1, 2 end as 1, 2, 3.
  const auto at = std::find_if(members_.begin(), members_.end(),
                               [&](const StateMember& m) { return m.place > member.place; });
  members_.insert(at, member);
}

void StoreRegistry::add(std::unique_ptr<RecordKind> kind) {
  if (find_kind(kind->kind())) throw std::logic_error("Record kind registered twice: " + std::string(kind->kind()));
  // A kind can be added only after the member it fills, so the order of domains in store_registry
  // matters.
  if (!find_member(kind->member())) {
    throw std::logic_error("Record kind " + std::string(kind->kind()) + " fills an unregistered member");
  }
  kinds_.push_back(std::move(kind));
}

const Operation* StoreRegistry::find_operation(std::string_view name) const {
  for (const auto& op : operations_) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

const StateMember* StoreRegistry::find_member(std::string_view name) const {
  for (const auto& m : members_) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

const RecordKind* StoreRegistry::find_kind(std::string_view kind) const {
  for (const auto& k : kinds_) {
    if (kind == k->kind()) return k.get();
  }
  return nullptr;
}

const StoreRegistry& store_registry() {
  static const StoreRegistry registry = [] {
    StoreRegistry r;
    // The order of `wendrix call --help`. A new domain adds its line here.
    StoreDomains::account(r);
    StoreDomains::notes(r);
    StoreDomains::tasks(r);
    StoreDomains::clipboard(r);
    StoreDomains::codes(r);
    StoreDomains::google(r);
    StoreDomains::translation(r);
    return r;
  }();
  return registry;
}

}  // namespace wendrix
