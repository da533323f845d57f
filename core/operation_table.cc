#include "core/operation_table.h"

#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "core/otp_code.h"

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;
using Result = nlohmann::ordered_json;

enum class Type { kText, kNullableText, kNumber, kNullableNumber, kBoolean, kNullableBoolean, kObject, kAny };

struct Param {
  const char* name;
  Type type;
  bool required;
};

struct Operation {
  const char* name;
  std::vector<Param> params;
  std::function<Result(WorkspaceStore&, const Json&)> run;
};

const char* type_name(Type t) {
  switch (t) {
    case Type::kText: return "text";
    case Type::kNullableText: return "text or null";
    case Type::kNumber: return "number";
    case Type::kNullableNumber: return "number or null";
    case Type::kBoolean: return "boolean";
    case Type::kNullableBoolean: return "boolean or null";
    case Type::kObject: return "object";
    case Type::kAny: return "JSON value";
  }
  return "";
}

bool matches(Type t, const Json& v) {
  switch (t) {
    case Type::kText: return v.is_string();
    case Type::kNullableText: return v.is_string() || v.is_null();
    case Type::kNumber: return v.is_number();
    case Type::kNullableNumber: return v.is_number() || v.is_null();
    case Type::kBoolean: return v.is_boolean();
    case Type::kNullableBoolean: return v.is_boolean() || v.is_null();
    case Type::kObject: return v.is_object();
    case Type::kAny: return true;
  }
  return false;
}

Result id_result(const std::optional<std::string>& id) {
  if (!id) return nullptr;
  return Result{{"id", *id}};
}

std::string text(const Json& args, const char* name) { return args.at(name).get<std::string>(); }

std::optional<std::string> nullable_text(const Json& args, const char* name) {
  const auto& v = args.at(name);
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

template <class T>
Field<T> field_of(const Json& obj, const char* name) {
  if (!obj.contains(name)) return Field<T>::absent();
  const auto& v = obj.at(name);
  if (v.is_null()) return Field<T>::null();
  return Field<T>::of(v.get<T>());
}

// Validates a patch object member by member, so a typo never writes half a patch.
TaskPatch task_patch(const Json& patch) {
  static const std::vector<Param> members = {
      {"title", Type::kNullableText, false},         {"completed", Type::kNullableBoolean, false},
      {"status", Type::kNullableText, false},        {"order", Type::kNullableNumber, false},
      {"parentTaskId", Type::kNullableText, false},  {"scheduledStart", Type::kNullableText, false},
      {"scheduledEnd", Type::kNullableText, false},  {"scheduledHasTime", Type::kNullableBoolean, false},
      {"description", Type::kNullableText, false}};
  for (const auto& [key, value] : patch.items()) {
    const auto it = std::find_if(members.begin(), members.end(), [&](const Param& p) { return key == p.name; });
    if (it == members.end()) throw OperationError("Unknown field '" + key + "' in patch");
    if (!matches(it->type, value)) {
      throw OperationError("Invalid field '" + key + "' in patch: expected " + type_name(it->type));
    }
  }
  TaskPatch p;
  p.title = field_of<std::string>(patch, "title");
  p.completed = field_of<bool>(patch, "completed");
  p.status = field_of<std::string>(patch, "status");
  p.order = field_of<double>(patch, "order");
  p.parent_task_id = field_of<std::string>(patch, "parentTaskId");
  p.scheduled_start = field_of<std::string>(patch, "scheduledStart");
  p.scheduled_end = field_of<std::string>(patch, "scheduledEnd");
  p.scheduled_has_time = field_of<bool>(patch, "scheduledHasTime");
  p.description = field_of<std::string>(patch, "description");
  return p;
}

// The selection a selection-dependent operation acts under: "all" or a live
// section; absent means the store's own.
constexpr const char* kSelectionArg = "selectedTaskSectionId";

std::optional<std::string> selection_arg(WorkspaceStore& s, const Json& args) {
  if (!args.contains(kSelectionArg)) return std::nullopt;
  auto id = text(args, kSelectionArg);
  if (id == "all") return id;
  const auto* section = s.find_section(id);
  if (!section || section->deleted) {
    throw OperationError("Unknown section '" + id + "' for " + kSelectionArg + ": give \"all\" or the id of a section");
  }
  return id;
}

// `folderId` absent means the selected folder; null means no folder.
std::optional<std::optional<std::string>> folder_arg(const Json& args) {
  if (!args.contains("folderId")) return std::nullopt;
  return nullable_text(args, "folderId");
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      // ---- start-up and account
      // Start-up runs when the workspace is opened; a page asking again waits for nothing.
      {"bootstrap", {},
       [](WorkspaceStore& s, const Json&) {
         if (!s.initialized()) s.bootstrap();
         return Result(nullptr);
       }},
      {"finishInitializationWithError", {},
       [](WorkspaceStore& s, const Json&) { s.finish_initialization_with_error(); return Result(nullptr); }},
      {"logout", {}, [](WorkspaceStore& s, const Json&) { s.logout(); return Result(nullptr); }},
      // ---- folders and notes
      {"createFolder", {{"name", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { return id_result(s.create_folder(text(a, "name"))); }},
      {"deleteFolder", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.delete_folder(text(a, "id")); return Result(nullptr); }},
      {"createNote", {{"folderId", Type::kNullableText, false}, {"title", Type::kText, false}},
       [](WorkspaceStore& s, const Json& a) {
         return id_result(s.create_note(folder_arg(a), a.value("title", std::string("Untitled"))));
       }},
      {"createDrawingNote", {{"folderId", Type::kNullableText, false}, {"title", Type::kText, false}},
       [](WorkspaceStore& s, const Json& a) {
         return id_result(s.create_drawing_note(folder_arg(a), a.value("title", std::string("Untitled drawing"))));
       }},
      {"updateNote", {{"id", Type::kText, true}, {"title", Type::kText, true}, {"document", Type::kAny, true}},
       [](WorkspaceStore& s, const Json& a) {
         s.update_note(text(a, "id"), text(a, "title"), a.at("document").dump());
         return Result(nullptr);
       }},
      {"moveToTrash", {{"id", Type::kText, true}, {"deleted", Type::kBoolean, false}},
       [](WorkspaceStore& s, const Json& a) {
         s.move_to_trash(text(a, "id"), a.value("deleted", true));
         return Result(nullptr);
       }},
      // ---- selections
      {"selectFolder", {{"id", Type::kNullableText, true}},
       [](WorkspaceStore& s, const Json& a) { s.select_folder(nullable_text(a, "id")); return Result(nullptr); }},
      {"selectNote", {{"id", Type::kNullableText, true}},
       [](WorkspaceStore& s, const Json& a) { s.select_note(nullable_text(a, "id")); return Result(nullptr); }},
      {"setFocusTaskId", {{"id", Type::kNullableText, true}},
       [](WorkspaceStore& s, const Json& a) { s.set_focus_task_id(nullable_text(a, "id")); return Result(nullptr); }},
      {"selectTaskSection", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.select_task_section(text(a, "id")); return Result(nullptr); }},
      // ---- sections
      {"createTaskSection", {{"name", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { return id_result(s.create_task_section(text(a, "name"))); }},
      {"renameTaskSection", {{"id", Type::kText, true}, {"name", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) {
         s.rename_task_section(text(a, "id"), text(a, "name"));
         return Result(nullptr);
       }},
      {"deleteTaskSection", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.delete_task_section(text(a, "id")); return Result(nullptr); }},
      // ---- tasks
      {"createTask",
       {{"title", Type::kText, true},
        {"parentTaskId", Type::kNullableText, false},
        {"sectionId", Type::kText, false},
        {"scheduledStart", Type::kNullableText, false},
        {"scheduledEnd", Type::kNullableText, false},
        {"scheduledHasTime", Type::kNullableBoolean, false},
        {"description", Type::kNullableText, false},
        {kSelectionArg, Type::kText, false}},
       [](WorkspaceStore& s, const Json& a) {
         const auto selection = selection_arg(s, a);
         NewTaskFields f;
         f.scheduled_start = field_of<std::string>(a, "scheduledStart");
         f.scheduled_end = field_of<std::string>(a, "scheduledEnd");
         f.scheduled_has_time = field_of<bool>(a, "scheduledHasTime");
         f.description = field_of<std::string>(a, "description");
         const auto parent = a.contains("parentTaskId") ? nullable_text(a, "parentTaskId") : std::nullopt;
         // The selection stands for the section only where the selection would: a root task without `sectionId`.
         const auto section = a.contains("sectionId") ? std::optional<std::string>(text(a, "sectionId"))
                              : parent && !parent->empty() ? std::nullopt
                                                           : selection;
         return id_result(s.create_task(text(a, "title"), parent, section, f));
       }},
      {"createRootTask", {{kSelectionArg, Type::kText, false}},
       [](WorkspaceStore& s, const Json& a) { return id_result(s.create_root_task(selection_arg(s, a))); }},
      {"createScheduledTask",
       {{"title", Type::kText, true}, {"start", Type::kText, true}, {"end", Type::kText, true},
        {"hasTime", Type::kBoolean, false}, {kSelectionArg, Type::kText, false}},
       [](WorkspaceStore& s, const Json& a) {
         return id_result(s.create_scheduled_task(text(a, "title"), text(a, "start"), text(a, "end"),
                                                  a.value("hasTime", true), selection_arg(s, a)));
       }},
      {"createInboxTask", {{"title", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { return id_result(s.create_inbox_task(text(a, "title"))); }},
      {"updateTask", {{"id", Type::kText, true}, {"patch", Type::kObject, true}},
       [](WorkspaceStore& s, const Json& a) {
         s.update_task(text(a, "id"), task_patch(a.at("patch")));
         return Result(nullptr);
       }},
      {"placeTask",
       {{"id", Type::kText, true},
        {"status", Type::kText, false},
        {"previousId", Type::kNullableText, false},
        {"nextId", Type::kNullableText, false},
        {kSelectionArg, Type::kText, false}},
       [](WorkspaceStore& s, const Json& a) {
         Placement p;
         if (a.contains("status")) p.status = text(a, "status");
         p.selection = selection_arg(s, a);
         p.previous_id = field_of<std::string>(a, "previousId");
         p.next_id = field_of<std::string>(a, "nextId");
         s.place_task(text(a, "id"), p);
         return Result(nullptr);
       }},
      {"moveTaskToSection", {{"id", Type::kText, true}, {"sectionId", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) {
         s.move_task_to_section(text(a, "id"), text(a, "sectionId"));
         return Result(nullptr);
       }},
      {"toggleTask", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.toggle_task(text(a, "id")); return Result(nullptr); }},
      {"deleteTask", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.delete_task(text(a, "id")); return Result(nullptr); }},
      // ---- clipboard history
      {"captureClipboard", {{"text", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.capture_clipboard(text(a, "text")); return Result(nullptr); }},
      {"promoteClipboardItem", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.promote_clipboard_item(text(a, "id")); return Result(nullptr); }},
      {"deleteClipboardItem", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.delete_clipboard_item(text(a, "id")); return Result(nullptr); }},
      // ---- one-time codes
      {"createOtpAccount",
       {{"issuer", Type::kText, false}, {"label", Type::kText, true}, {"secret", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) {
         // Scripts get the same check as the codes form: a secret that does not decode is refused.
         if (!otp::decode_base32_secret(text(a, "secret"))) throw OperationError("Invalid secret");
         return id_result(s.create_otp_account(a.value("issuer", std::string()), text(a, "label"), text(a, "secret")));
       }},
      {"deleteOtpAccount", {{"id", Type::kText, true}},
       [](WorkspaceStore& s, const Json& a) { s.delete_otp_account(text(a, "id")); return Result(nullptr); }},
  };
  return table;
}

const Operation* find_operation(std::string_view name) {
  for (const auto& op : operations()) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

}  // namespace

bool is_operation(std::string_view name) { return find_operation(name) != nullptr; }

namespace {

void check_arguments(std::string_view name, const std::vector<Param>& params, const Json& args) {
  if (!args.is_object()) throw OperationError("Arguments of " + std::string(name) + " must be a JSON object");
  for (const auto& [key, value] : args.items()) {
    const auto it = std::find_if(params.begin(), params.end(), [&](const Param& p) { return key == p.name; });
    if (it == params.end()) throw OperationError("Unknown argument '" + key + "' for " + std::string(name));
    if (!matches(it->type, value)) {
      throw OperationError("Invalid argument '" + key + "' for " + std::string(name) + ": expected " +
                           type_name(it->type));
    }
  }
  for (const auto& p : params) {
    if (p.required && !args.contains(p.name)) {
      throw OperationError("Missing argument '" + std::string(p.name) + "' for " + std::string(name));
    }
  }
}

struct WaitingOperation {
  const char* name;
  std::vector<Param> params;
};

// Their bodies are in run_waiting_operation: coroutine lambdas in a table trip g++ 12.
const std::vector<WaitingOperation>& waiting_operations() {
  static const std::vector<WaitingOperation> table = {
      {"syncNow", {}},
      {"requestCode", {{"email", Type::kText, true}}},
      {"login", {{"email", Type::kText, true}, {"code", Type::kText, true}}},
  };
  return table;
}

const WaitingOperation* find_waiting_operation(std::string_view name) {
  for (const auto& op : waiting_operations()) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

}  // namespace

nlohmann::ordered_json run_operation(WorkspaceStore& store, std::string_view name, const nlohmann::ordered_json& args) {
  const auto* op = find_operation(name);
  if (!op) {
    if (find_waiting_operation(name)) throw OperationError(std::string(name) + " waits for the network; run it on the store's loop");
    throw OperationError("Unknown operation: " + std::string(name));
  }
  check_arguments(name, op->params, args);
  // The operation decides on the lists: they include what other processes wrote.
  store.notice_external_changes();
  return op->run(store, args);
}

bool is_waiting_operation(std::string_view name) { return find_waiting_operation(name) != nullptr; }

asio::awaitable<nlohmann::ordered_json> run_waiting_operation(WorkspaceStore& store, ApiClient& api, std::string name,
                                                              nlohmann::ordered_json args) {
  const auto* op = find_waiting_operation(name);
  if (!op) throw OperationError("Unknown operation: " + name);
  check_arguments(name, op->params, args);
  if (name == "syncNow") {
    co_await store.sync_now();
    co_return Result(nullptr);
  }
  std::string email = text(args, "email");
  if (name == "requestCode") {
    const nlohmann::json answer = co_await api.request_code(std::move(email));
    // The page needs only the development code; nothing else of the answer leaves.
    Result out = Result::object();
    if (answer.contains("debug_code") && answer["debug_code"].is_string()) out["debug_code"] = answer["debug_code"];
    co_return out;
  }
  // login: the code is checked here, so the session (token, vault key) never reaches a page.
  std::string code = text(args, "code");
  nlohmann::json session = co_await api.verify_code(std::move(email), std::move(code));
  co_await store.login(std::move(session));
  co_return Result(nullptr);
}

std::string operations_help() {
  std::ostringstream out;
  auto line = [&out](const char* name, const std::vector<Param>& params) {
    out << "  " << name;
    for (const auto& p : params) {
      out << (p.required ? "  " : "  [") << p.name << ": " << type_name(p.type) << (p.required ? "" : "]");
    }
    out << "\n";
  };
  for (const auto& op : operations()) line(op.name, op.params);
  for (const auto& op : waiting_operations()) line(op.name, op.params);
  out << "\n"
      << kSelectionArg << " (createTask, createRootTask, createScheduledTask, placeTask): the tasks view's\n"
      << "section selection the operation acts under, \"all\" or a section id. It picks the section of a new\n"
      << "root task given no sectionId and the root tasks that placeTask renumbers. A script has no view: without\n"
      << "it the selection is \"all\" (or the section that the first start creates).\n";
  return out.str();
}

}  // namespace wendrix
