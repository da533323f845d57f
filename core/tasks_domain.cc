// Task sections and tasks: their operations, state members and record kinds.
#include "core/domain_kit.h"

namespace wendrix {
namespace {

using Args = OperationArgs;
using Result = OperationResult;
using Json = nlohmann::ordered_json;

// Accepts only the three nullable kinds; any other ParamType returns false, so a patch member can
// never be given a non-nullable type. For example, `"title": 5` fails, while `"title": null`
// passes.
bool matches(ParamType t, const Json& v) {
  switch (t) {
    case ParamType::kNullableText: return v.is_string() || v.is_null();
    case ParamType::kNullableNumber: return v.is_number() || v.is_null();
    case ParamType::kNullableBoolean: return v.is_boolean() || v.is_null();
    default: return false;
  }
}

// Tells three cases apart. A missing key gives absent, which leaves the stored value alone. An
// explicit null gives null, which clears it. Anything else is converted with get<T>. For "order",
// an integer such as 3 comes through get<double> as 3.0.
template <class T>
Field<T> field_of(const Json& obj, const char* name) {
  if (!obj.contains(name)) return Field<T>::absent();
  const auto& v = obj.at(name);
  if (v.is_null()) return Field<T>::null();
  return Field<T>::of(v.get<T>());
}

// Validates a patch object member by member, so a typo never writes half a patch.
TaskPatch task_patch(const Json& patch) {
  // Static, so it is built once on first use. The names are the JSON keys clients send, which
  // differ from the TaskPatch member names filled below; a key added here needs a matching
  // field_of line.
  static const std::vector<Param> members = {
      {"title", ParamType::kNullableText, false},        {"completed", ParamType::kNullableBoolean, false},
      {"status", ParamType::kNullableText, false},       {"order", ParamType::kNullableNumber, false},
      {"parentTaskId", ParamType::kNullableText, false}, {"scheduledStart", ParamType::kNullableText, false},
      {"scheduledEnd", ParamType::kNullableText, false}, {"scheduledHasTime", ParamType::kNullableBoolean, false},
      {"description", ParamType::kNullableText, false}};
  // All keys are checked before anything is read. For example, {"titel":"x"} throws "Unknown field
  // 'titel' in patch", and {"order":"3"} throws with the name of the number type. The search is
  // linear over the nine members for each key.
  for (const auto& [key, value] : patch.items()) {
    const auto it = std::find_if(members.begin(), members.end(), [&](const Param& p) { return key == p.name; });
    if (it == members.end()) throw OperationError("Unknown field '" + key + "' in patch");
    if (!matches(it->type, value)) {
      throw OperationError("Invalid field '" + key + "' in patch: expected " + param_type_name(it->type));
    }
  }
  // Each member is read on its own, so an empty patch {} yields a TaskPatch whose members are all
  // absent.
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

// "all" is returned without a lookup. Any other id must name a section that exists and is not
// marked deleted; the id of a soft-deleted section throws here rather than reaching the store.
std::optional<std::string> selection_arg(WorkspaceStore& s, const Args& a) {
  if (!a.contains(kSelectionArg)) return std::nullopt;
  auto id = a.text(kSelectionArg);
  if (id == "all") return id;
  const auto* section = s.find_section(id);
  if (!section || section->deleted) {
    throw OperationError("Unknown section '" + id + "' for " + kSelectionArg + ": give \"all\" or the id of a section");
  }
  return id;
}

// Orders ascending by `order`, then by the collator's comparison of names. Because the sort is
// stable, sections with equal order and names the collator rates equal keep their input order. For
// example, two sections with order 1 named "b" and "a" come out "a", "b".
void sort_sections(std::vector<TaskSection>& list, const TextCollator& collator) {
  std::stable_sort(list.begin(), list.end(), [&](const TaskSection& a, const TaskSection& b) {
    if (a.order != b.order) return a.order < b.order;
    return collator.compare(a.name, b.name) < 0;
  });
}

// Tasks keep row order, which is primary-key order: "task:" then the id.
// Sorted through indices: a Task is large, and a load sorts thousands.
void tasks_in_row_order(std::vector<Task>& list, const TextCollator&) {
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Only the indices move during the sort, so each Task is moved exactly once, in the loop below.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return list[a].id < list[b].id; });
  std::vector<Task> sorted;
  sorted.reserve(list.size());
  // Because `order` is a permutation, every element is moved out once. The moved-from list is then
  // replaced as a whole.
  for (const auto i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

// A written task stays where it was (views sort); a new one is appended.
void place_task_item(std::vector<Task>& list, Task t, const TextCollator&) {
  // A linear search by id. A new task goes to the end, so after writes the list need not stay in
  // id order until the next load sorts it.
  const auto it = std::find_if(list.begin(), list.end(), [&](const Task& x) { return x.id == t.id; });
  if (it != list.end()) {
    *it = std::move(t);
  } else {
    list.push_back(std::move(t));
  }
}

}  // namespace

// Registers the task operations, then the state members read from the store, then the two record
// kinds with their decoders, and finally a help note on the selection argument.
void StoreDomains::tasks(StoreRegistry& r) {
  const auto write = OperationKind::kWrite;
  const auto text = ParamType::kText;
  const auto nullable_text = ParamType::kNullableText;
  // `id` is nullable, so a null value reaches the store as an empty optional, not as a string.
  r.add({"setFocusTaskId", {{"id", nullable_text, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.set_focus_task_id(a.nullable_text("id"));
           return Result(nullptr);
         }});
  // The id is passed through unchecked here; unlike selection_arg, any validation is left to the
  // store.
  r.add({"selectTaskSection", {{"id", text, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.select_task_section(a.text("id"));
           return Result(nullptr);
         }});
  // ---- sections
  r.add({"createTaskSection", {{"name", text, true}}, write,
         [](WorkspaceStore& s, const Args& a) { return id_result(s.create_task_section(a.text("name"))); }});
  // Operations with nothing to return answer with a null Result.
  r.add({"renameTaskSection", {{"id", text, true}, {"name", text, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.rename_task_section(a.text("id"), a.text("name"));
           return Result(nullptr);
         }});
  r.add({"deleteTaskSection", {{"id", text, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.delete_task_section(a.text("id"));
           return Result(nullptr);
         }});
  // ---- tasks
  r.add({"createTask",
         {{"title", text, true},
          {"parentTaskId", nullable_text, false},
          {"sectionId", text, false},
          {"scheduledStart", nullable_text, false},
          {"scheduledEnd", nullable_text, false},
          {"scheduledHasTime", ParamType::kNullableBoolean, false},
          {"description", nullable_text, false},
          {kSelectionArg, text, false}},
         write, [](WorkspaceStore& s, const Args& a) {
           // Read first, so an unknown or deleted selection throws before any other argument is
           // read or the store is touched.
           const auto selection = selection_arg(s, a);
           NewTaskFields f;
           f.scheduled_start = a.field<std::string>("scheduledStart");
           f.scheduled_end = a.field<std::string>("scheduledEnd");
           f.scheduled_has_time = a.field<bool>("scheduledHasTime");
           f.description = a.field<std::string>("description");
           // A missing parentTaskId and an explicit null both become nullopt.
           const auto parent = a.contains("parentTaskId") ? a.nullable_text("parentTaskId") : std::nullopt;
           // The selection stands for the section only where the selection would: a root task without `sectionId`.
           const auto section = a.contains("sectionId") ? std::optional<std::string>(a.text("sectionId"))
                                : parent && !parent->empty() ? std::nullopt
                                                             : selection;
           // A worked example of the section choice: {title:"x", parentTaskId:"",
           // selectedTaskSectionId:"s1"} passes section "s1", because an empty parent counts as a
           // root task. With parentTaskId "p" and no sectionId, the section is nullopt. Without a
           // selection argument, the section is nullopt as well.
           return id_result(s.create_task(a.text("title"), parent, section, f));
         }});
  // Only the selection is taken; create_root_task decides everything else.
  r.add({"createRootTask", {{kSelectionArg, text, false}}, write,
         [](WorkspaceStore& s, const Args& a) { return id_result(s.create_root_task(selection_arg(s, a))); }});
  r.add({"createScheduledTask",
         {{"title", text, true}, {"start", text, true}, {"end", text, true}, {"hasTime", ParamType::kBoolean, false},
          {kSelectionArg, text, false}},
         write, [](WorkspaceStore& s, const Args& a) {
           // hasTime defaults to true when omitted. start and end are required plain text, not
           // nullable.
           return id_result(s.create_scheduled_task(a.text("title"), a.text("start"), a.text("end"),
                                                    a.value("hasTime", true), selection_arg(s, a)));
         }});
  // Takes no selection argument; the task is created by create_inbox_task from the title alone.
  r.add({"createInboxTask", {{"title", text, true}}, write,
         [](WorkspaceStore& s, const Args& a) { return id_result(s.create_inbox_task(a.text("title"))); }});
  r.add({"updateTask", {{"id", text, true}, {"patch", ParamType::kObject, true}}, write,
         [](WorkspaceStore& s, const Args& a) {
           // task_patch throws on a bad patch before update_task runs, so nothing of it is
           // applied.
           s.update_task(a.text("id"), task_patch(a.at("patch")));
           return Result(nullptr);
         }});
  r.add({"placeTask",
         {{"id", text, true},
          {"status", text, false},
          {"previousId", nullable_text, false},
          {"nextId", nullable_text, false},
          {kSelectionArg, text, false}},
         write, [](WorkspaceStore& s, const Args& a) {
           // status is set only when given. previous_id and next_id go through field(), so
           // "absent" and "null" stay distinct for place_task.
           Placement p;
           if (a.contains("status")) p.status = a.text("status");
           p.selection = selection_arg(s, a);
           p.previous_id = a.field<std::string>("previousId");
           p.next_id = a.field<std::string>("nextId");
           s.place_task(a.text("id"), p);
           return Result(nullptr);
         }});
  r.add({"moveTaskToSection", {{"id", text, true}, {"sectionId", text, true}}, write,
         [](WorkspaceStore& s, const Args& a) {
           s.move_task_to_section(a.text("id"), a.text("sectionId"));
           return Result(nullptr);
         }});
  r.add({"toggleTask", {{"id", text, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.toggle_task(a.text("id"));
           return Result(nullptr);
         }});
  r.add({"deleteTask", {{"id", text, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.delete_task(a.text("id"));
           return Result(nullptr);
         }});

  // Exposes the two lists as state members under these names.
  r.add(list_member<&WorkspaceStore::task_sections>("taskSections", 30));
  r.add(list_member<&WorkspaceStore::tasks>("tasks", 40));
  // The selection is written as JSON text; focusTaskId goes through optional_text first, since the
  // focus may be unset.
  r.add({"selectedTaskSectionId", 90,
         [](const WorkspaceStore& s, std::string& out) { append_json(out, s.selected_task_section_id()); }});
  r.add({"focusTaskId", 100,
         [](const WorkspaceStore& s, std::string& out) { append_json(out, optional_text(s.focus_task_id())); }});

  // The decoder ignores its trailing bool. Sections are sorted with sort_sections and are given no
  // single-item placement function, unlike tasks below.
  r.add(std::make_unique<ListKind<TaskSection>>(
      "task_section", "taskSections", &WorkspaceStore::task_sections_,
      [](PayloadReader& p, const Record& row, std::string_view plaintext, bool) { return p.section(row, plaintext); },
      sort_sections));
  // Loads sort with tasks_in_row_order; a single written task goes through place_task_item, which
  // keeps an existing task's position.
  r.add(std::make_unique<ListKind<Task>>(
      "task", "tasks", &WorkspaceStore::tasks_,
      [](PayloadReader& p, const Record& row, std::string_view plaintext, bool) { return p.task(row, plaintext); },
      tasks_in_row_order, place_task_item));

  // Built by concatenation so the argument's name in the text always matches kSelectionArg.
  r.add_help_note(std::string(kSelectionArg) +
                  " (createTask, createRootTask, createScheduledTask, placeTask): the tasks view's\n"
                  "section selection the operation acts under, \"all\" or a section id. It picks the section of a new\n"
                  "root task given no sectionId and the root tasks that placeTask renumbers. A script has no view: "
                  "without\nit the selection is \"all\" (or the section that the first start creates).\n");
}

}  // namespace wendrix
