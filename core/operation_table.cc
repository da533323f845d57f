/*
 * Checks and runs registered store operations by name. Arguments come as a JSON tree or as JSON
 * text; each member must name a declared parameter and match its type, document-typed members are
 * split off into JsonDocument values, and required parameters are checked last. Only after every
 * check passes does the store notice other processes' changes and run the operation. The
 * synchronous paths refuse operations that wait for the network; those run as coroutines. The help
 * text and the JSON listing both list immediate operations first, then waiting ones, each group in
 * registry order.
 */
#include "core/operation_table.h"

#include <sstream>

#include <simdjson.h>

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;
using Documents = std::map<std::string, JsonDocument, std::less<>>;

// kAny and kDocument accept any JSON value here; a document's text is validated by JsonDocument
// instead. The final return is reached only for a value outside the listed enumerators.
bool matches(ParamType t, const Json& v) {
  switch (t) {
    case ParamType::kText: return v.is_string();
    case ParamType::kNullableText: return v.is_string() || v.is_null();
    case ParamType::kNumber: return v.is_number();
    case ParamType::kNullableNumber: return v.is_number() || v.is_null();
    case ParamType::kBoolean: return v.is_boolean();
    case ParamType::kNullableBoolean: return v.is_boolean() || v.is_null();
    case ParamType::kObject: return v.is_object();
    case ParamType::kAny:
    case ParamType::kDocument: return true;
  }
  return false;
}

// The parameter `key` of `op`; throws when there is none.
const Param& param_of(const Operation& op, std::string_view key) {
  // A linear search over the declared parameters; any key that no parameter names is refused, so a
  // misspelt argument never gets through unnoticed.
  const auto it = std::find_if(op.params.begin(), op.params.end(), [&](const Param& p) { return key == p.name; });
  if (it == op.params.end()) throw OperationError("Unknown argument '" + std::string(key) + "' for " + op.name);
  return *it;
}

void check_type(const Operation& op, const Param& p, const Json& value) {
  if (!matches(p.type, value)) {
    throw OperationError("Invalid argument '" + std::string(p.name) + "' for " + op.name + ": expected " +
                         param_type_name(p.type));
  }
}

// A required parameter counts as given when it is either in `values` or among the split-off
// documents, since the text path keeps document arguments out of `values`.
void check_required(const Operation& op, const Json& values, const Documents& documents) {
  for (const auto& p : op.params) {
    if (p.required && !values.contains(p.name) && documents.count(p.name) == 0) {
      throw OperationError("Missing argument '" + std::string(p.name) + "' for " + op.name);
    }
  }
}

// Both synchronous entry points pass false for `on_loop`, so through them a waiting operation is
// always refused with the message below.
const Operation& operation_named(std::string_view name, bool on_loop) {
  const auto* op = store_registry().find_operation(name);
  if (!op) throw OperationError("Unknown operation: " + std::string(name));
  if (op->kind == OperationKind::kWaiting && !on_loop) {
    throw OperationError(std::string(name) + " waits for the network; run it on the store's loop");
  }
  return *op;
}

// Checks `args` member by member in their order, splitting off the document arguments.
Documents check_arguments(const Operation& op, const Json& args) {
  // Members are checked in the order the object gives them, and the first bad one throws.
  if (!args.is_object()) throw OperationError("Arguments of " + std::string(op.name) + " must be a JSON object");
  Documents documents;
  for (const auto& [key, value] : args.items()) {
    const auto& p = param_of(op, key);
    check_type(op, p, value);
    // In the tree path a document is re-serialised with dump() and marked already checked; its
    // value also stays in `args`, which is passed on whole.
    if (p.type == ParamType::kDocument) documents.insert_or_assign(key, JsonDocument::already_checked(value.dump()));
  }
  check_required(op, args, documents);
  return documents;
}

Json run_checked(WorkspaceStore& store, const Operation& op, const Json& values, const Documents& documents) {
  // The operation decides on the lists: they include what other processes wrote.
  store.notice_external_changes();
  return op.run(store, OperationArgs(values, documents));
}

}  // namespace

bool is_operation(std::string_view name) {
  const auto* op = store_registry().find_operation(name);
  return op && op->kind != OperationKind::kWaiting;
}

bool is_waiting_operation(std::string_view name) {
  const auto* op = store_registry().find_operation(name);
  return op && op->kind == OperationKind::kWaiting;
}

nlohmann::ordered_json run_operation(WorkspaceStore& store, std::string_view name, const nlohmann::ordered_json& args) {
  const auto& op = operation_named(name, false);
  const auto documents = check_arguments(op, args);
  return run_checked(store, op, args, documents);
}

nlohmann::ordered_json run_operation_text(WorkspaceStore& store, std::string_view name, std::string_view args_json) {
  // Empty text counts as an empty object, so an operation with no required parameters can be
  // called with no arguments at all.
  const std::string_view text = args_json.empty() ? std::string_view("{}") : args_json;
  const auto not_json = [] { return OperationError("The arguments are not valid JSON"); };
  Json values = Json::object();
  Documents documents;
  const Operation* op = nullptr;
  try {
    op = &operation_named(name, false);
    // The text is cut into its members' spans; each span is checked once, by
    // the parser of its type (a small value's by nlohmann, a document's by
    // JsonDocument), so a document is never parsed into a tree.
    thread_local simdjson::ondemand::parser parser;
    // simdjson parses only padded input, so the text is copied into a padded buffer first.
    const simdjson::padded_string padded(text);
    simdjson::ondemand::document doc;
    simdjson::ondemand::object object;
    // simdjson errors convert to true, so each non-zero result here is a parse or type failure.
    if (parser.iterate(padded).get(doc)) throw not_json();
    if (doc.get_object().get(object)) {
      throw OperationError("Arguments of " + std::string(op->name) + " must be a JSON object");
    }
    for (auto member : object) {
      std::string_view key;
      simdjson::ondemand::value value;
      std::string_view raw;
      // `raw` is the member value's own JSON text span, which is handed unparsed to the checker
      // that suits its type.
      if (member.unescaped_key().get(key) || member.value().get(value) || raw_json_of(value, raw)) throw not_json();
      const auto& p = param_of(*op, key);
      if (p.type == ParamType::kDocument) {
        // The document's raw text is validated by JsonDocument::check and never enters `values`; a
        // repeated key replaces the earlier entry.
        documents.insert_or_assign(std::string(key), JsonDocument::check(raw));
        continue;
      }
      // Parses without exceptions: invalid text comes back discarded instead of throwing, and is
      // reported as not JSON.
      Json parsed = Json::parse(raw, nullptr, false);
      if (parsed.is_discarded()) throw not_json();
      check_type(*op, p, parsed);
      // A key given twice keeps its last value, matching how repeated documents are treated.
      values[std::string(key)] = std::move(parsed);
    }
    const char* after = nullptr;
    // After the object has been walked, a location that still reads successfully means characters
    // follow the closing brace, and the whole text is refused.
    if (doc.current_location().get(after) == simdjson::SUCCESS) throw not_json();  // text after the object
    check_required(*op, values, documents);
  } catch (const OperationError&) {
    // Text that is not JSON is refused as such, whatever else is wrong with the call.
    if (!is_json_text(text)) throw not_json();
    throw;
  }
  // Runs outside the try, so the operation's own errors reach the caller unchanged and are never
  // turned into a JSON complaint.
  return run_checked(store, *op, values, documents);
}

asio::awaitable<nlohmann::ordered_json> run_waiting_operation(WorkspaceStore& store, ApiClient& api, std::string name,
                                                              nlohmann::ordered_json args) {
  const auto* op = store_registry().find_operation(name);
  // Unlike operation_named, this requires the waiting kind, so an immediate operation cannot be
  // run through the coroutine path.
  if (!op || op->kind != OperationKind::kWaiting) throw OperationError("Unknown operation: " + name);
  // The split-off documents are discarded; only the checks matter here, and the arguments go to
  // `wait` whole.
  check_arguments(*op, args);
  co_return co_await op->wait(store, api, std::move(args));
}

std::string operations_help() {
  std::ostringstream out;
  auto line = [&out](const Operation& op) {
    out << "  " << op.name;
    for (const auto& p : op.params) {
      out << (p.required ? "  " : "  [") << p.name << ": " << param_type_name(p.type) << (p.required ? "" : "]");
    }
    out << "\n";
  };
  const auto& registry = store_registry();
  // Operations that run at once first, then those that wait for the network.
  for (const auto& op : registry.operations()) {
    if (op.kind != OperationKind::kWaiting) line(op);
  }
  for (const auto& op : registry.operations()) {
    if (op.kind == OperationKind::kWaiting) line(op);
  }
  // Each help note follows on its own line, after a newline, once every operation has been listed.
  for (const auto& note : registry.help_notes()) out << "\n" << note;
  return out.str();
}

nlohmann::ordered_json operations_json() {
  auto out = Json::array();
  auto add = [&out](const Operation& op) {
    auto params = Json::array();
    for (const auto& p : op.params) {
      params.push_back({{"name", p.name}, {"type", param_type_name(p.type)}, {"required", p.required}});
    }
    out.push_back({{"name", op.name}, {"kind", operation_kind_name(op.kind)}, {"params", std::move(params)}});
  };
  for (const auto& op : store_registry().operations()) {
    if (op.kind != OperationKind::kWaiting) add(op);
  }
  for (const auto& op : store_registry().operations()) {
    if (op.kind == OperationKind::kWaiting) add(op);
  }
  return out;
}

}  // namespace wendrix
