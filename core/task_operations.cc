// Task and task-section operations of the workspace store. Each ends in one or
// more writes through the single write path; orders follow task_rules.
#include "core/task_operations.h"

#include <algorithm>
#include <stdexcept>

#include "core/random_id.h"
#include "core/task_rules.h"
#include "core/text_util.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {

// An absent or empty `parent` matches root tasks, whose parentTaskId is absent, null or empty.
// Otherwise the task's parent must be set and equal to it.
bool same_parent(const Task& t, const std::optional<std::string>& parent) {
  if (!parent || parent->empty()) return is_root_task(t);
  return t.parent_task_id.is_set() && t.parent_task_id.value == *parent;
}

// A schedule time as the model stores it (ISO 8601 UTC with milliseconds);
// anything that is not a time is refused rather than stored.
std::string normalised_time(const std::string& text, std::string_view what) {
  // Parsing and then printing with iso_time gives every accepted input one stored form. Later text
  // comparisons of times, as in create_scheduled_task, therefore compare like with like.
  const auto ms = parse_iso_time(text);
  if (!ms) {
    throw std::invalid_argument("The " + std::string(what) + " \"" + text +
                                "\" is not a time: give an ISO 8601 time such as 2026-03-05T09:30:00.000Z");
  }
  return iso_time(*ms);
}

// Only a set value is rewritten; absent and null pass through unchanged.
void normalise_time_field(Field<std::string>& field, std::string_view what) {
  if (field.is_set()) field.value = normalised_time(field.value, what);
}

// A task whose order is not set counts as 0, as it does in every sort here.
std::vector<double> orders_of(const std::vector<const Task*>& tasks) {
  std::vector<double> out;
  out.reserve(tasks.size());
  for (const auto* t : tasks) out.push_back(t->order.get().value_or(0));
  return out;
}

}  // namespace

// Live tasks that share both the section and the parent. `excluding` drops one id, such as a task
// being moved within its own section, so that its old order does not count.
std::vector<const Task*> WorkspaceStore::live_siblings(const std::optional<std::string>& section_id,
                                                       const std::optional<std::string>& parent_task_id,
                                                       const std::string* excluding) const {
  std::vector<const Task*> out;
  for (const auto& t : tasks_) {
    if (t.deleted || t.section_id != section_id || !same_parent(t, parent_task_id)) continue;
    if (excluding && t.id == *excluding) continue;
    out.push_back(&t);
  }
  return out;
}

// Throws for an unknown or deleted id, so no write ever links a task to a missing parent.
const Task& WorkspaceStore::live_parent_task(const std::string& parent_id) const {
  const auto* parent = find_task(parent_id);
  if (!parent) throw std::invalid_argument("There is no task " + parent_id + " to be the parent task");
  if (parent->deleted) {
    throw std::invalid_argument("The parent task " + parent_id + " is deleted: choose a task that is not deleted");
  }
  return *parent;
}

// Every task change ends here. build_task_payload brings status and completed into agreement on
// each write.
void WorkspaceStore::write_task(const Task& task) {
  write_record("task", task.id, task.section_id, build_task_payload(task).dump(), task.deleted);
}

// ---------------------------------------------------------------- sections

std::optional<std::string> WorkspaceStore::create_task_section(const std::string& name) {
  // A blank name writes nothing. Deleted sections count towards `largest`, which starts at -1: no
  // sections gives order 0, and orders 0 and 2.5 give 3.5.
  const auto trimmed = trim(name);
  if (trimmed.empty()) return std::nullopt;
  double largest = -1;
  for (const auto& s : task_sections_) largest = std::max(largest, s.order);
  const auto id = random_uuid();
  write_record("task_section", id, std::nullopt, section_payload(trimmed, largest + 1));
  select_task_section(id);
  return id;
}

// The inbox has a fixed id. It is written again whenever it is missing or deleted, with order -1,
// below the 0 a first created section gets. Its name follows the system language at the moment of
// that write.
std::string WorkspaceStore::ensure_inbox_section() {
  const auto* inbox = find_section(kInboxSectionId);
  if (!inbox || inbox->deleted) {
    write_record("task_section", kInboxSectionId, std::nullopt,
                 section_payload(system_language_is_russian() ? "Несортированные" : "Unsorted", -1));
  }
  return kInboxSectionId;
}

// An unknown id or a blank name is ignored. Order and the deleted flag are kept, so renaming a
// deleted section leaves it deleted.
void WorkspaceStore::rename_task_section(const std::string& id, const std::string& name) {
  const auto* section = find_section(id);
  const auto trimmed = trim(name);
  if (!section || trimmed.empty()) return;
  write_record("task_section", id, std::nullopt, section_payload(trimmed, section->order), section->deleted);
}

void WorkspaceStore::delete_task_section(const std::string& id) {
  const auto* section = find_section(id);
  if (!section) return;
  // Copied because the writes below change the store's lists.
  const TaskSection copy = *section;
  // Ids are collected first, since each delete_task writes and changes `tasks_` while the loop
  // would still be walking it.
  std::vector<std::string> doomed;
  for (const auto& t : tasks_) {
    if (!t.deleted && t.section_id == id) doomed.push_back(t.id);
  }
  // Subtasks share their parent's section, so they are caught here too. Each task is deleted on
  // its own.
  for (const auto& task_id : doomed) delete_task(task_id);
  write_record("task_section", id, std::nullopt, section_payload(copy.name, copy.order), true);
  // A selection pointing at the deleted section falls back to "all".
  if (selected_task_section_id_ == id) select_task_section("all");
}

// ---------------------------------------------------------------- creating tasks

std::optional<std::string> WorkspaceStore::create_task(const std::string& title,
                                                       const std::optional<std::string>& parent_task_id,
                                                       const std::optional<std::string>& section_id,
                                                       const NewTaskFields& fields) {
  // A blank title writes nothing. Bad times throw before any write.
  const auto trimmed = trim(title);
  if (trimmed.empty()) return std::nullopt;
  NewTaskFields given = fields;
  normalise_time_field(given.scheduled_start, "start");
  normalise_time_field(given.scheduled_end, "end");
  // An empty parent id means no parent, the same as none given.
  const std::optional<std::string> parent =
      parent_task_id && !parent_task_id->empty() ? parent_task_id : std::nullopt;
  std::string section;
  if (parent) {
    // A subtask lives in its parent's section.
    const Task& parent_task = live_parent_task(*parent);
    // A parent without a section cannot pass one on, so nothing is written.
    if (!parent_task.section_id) return std::nullopt;
    section = *parent_task.section_id;
    // "all" or the parent's own section is accepted for a subtask; any other section throws.
    if (section_id && *section_id != "all" && *section_id != section) {
      throw std::invalid_argument("A subtask lives in its parent's section: leave the section out or give " + section);
    }
  } else {
    section = section_id.value_or(selected_task_section_id_);
  }
  // "all" names no section, so the task goes to the inbox, which is created if needed. An explicit
  // section must exist and be live; this covers a subtask whose parent sits in a deleted section.
  if (section == "all") {
    section = ensure_inbox_section();
  } else {
    const auto* s = find_section(section);
    if (!s || s->deleted) return std::nullopt;
  }
  Task task;
  task.id = random_uuid();
  task.section_id = section;
  task.title = Field<std::string>::of(trimmed);
  task.status = Field<std::string>::of("new");
  // The task is placed at the end among siblings with the same section and parent. Sibling orders
  // -1, 0 and 2 give 3; no siblings give 0.
  task.order = Field<double>::of(order_at_end(orders_of(live_siblings(section, parent, nullptr))));
  task.parent_task_id = parent ? Field<std::string>::of(*parent) : Field<std::string>::null();
  task.scheduled_start = given.scheduled_start;
  task.scheduled_end = given.scheduled_end;
  task.scheduled_has_time = given.scheduled_has_time;
  task.description = given.description;
  write_task(task);
  return task.id;
}

// Creates an untitled root task at the top of the section and focuses it, ready to be typed into.
// The same "all"-to-inbox rule as create_task applies.
std::optional<std::string> WorkspaceStore::create_root_task(const std::optional<std::string>& selection) {
  const std::string& selected = selection.value_or(selected_task_section_id_);
  const std::string section = selected == "all" ? ensure_inbox_section() : selected;
  const auto* s = find_section(section);
  if (!s || s->deleted) return std::nullopt;
  Task task;
  task.id = random_uuid();
  task.section_id = section;
  task.title = Field<std::string>::of("");
  task.status = Field<std::string>::of("new");
  // order_at_top never returns above -1: siblings 0, 1 and 2 give -1, and siblings -3 and 4 give
  // -4.
  task.order = Field<double>::of(order_at_top(orders_of(live_siblings(section, std::nullopt, nullptr))));
  task.parent_task_id = Field<std::string>::null();
  task.description = Field<std::string>::of("");
  write_task(task);
  set_focus_task_id(task.id);
  return task.id;
}

std::optional<std::string> WorkspaceStore::create_scheduled_task(const std::string& title, const std::string& start,
                                                                 const std::string& end, bool has_time,
                                                                 const std::optional<std::string>& selection) {
  // Both times share one normalised form, so they are compared as text. An end equal to the start
  // is allowed.
  const auto start_text = normalised_time(start, "start");
  const auto end_text = normalised_time(end, "end");
  if (end_text < start_text) {
    throw std::invalid_argument("The end " + end_text + " is before the start " + start_text +
                                ": give an end at or after the start");
  }
  // When the selection finds no live section, the task goes to the inbox. create_task then checks
  // the title and section again.
  const auto* selected = find_section(selection.value_or(selected_task_section_id_));
  const std::string section = selected && !selected->deleted ? selected->id : ensure_inbox_section();
  NewTaskFields fields;
  fields.scheduled_start = Field<std::string>::of(start_text);
  fields.scheduled_end = Field<std::string>::of(end_text);
  fields.scheduled_has_time = Field<bool>::of(has_time);
  return create_task(title, std::nullopt, section, fields);
}

// Unlike create_task, the task goes to the top of the inbox, and focus is not changed.
std::optional<std::string> WorkspaceStore::create_inbox_task(const std::string& title) {
  const auto trimmed = trim(title);
  if (trimmed.empty()) return std::nullopt;
  const std::string section = ensure_inbox_section();
  Task task;
  task.id = random_uuid();
  task.section_id = section;
  task.title = Field<std::string>::of(trimmed);
  task.status = Field<std::string>::of("new");
  task.order = Field<double>::of(order_at_top(orders_of(live_siblings(section, std::nullopt, nullptr))));
  task.parent_task_id = Field<std::string>::null();
  task.description = Field<std::string>::of("");
  write_task(task);
  return task.id;
}

// ---------------------------------------------------------------- changing tasks

void WorkspaceStore::update_task(const std::string& id, const TaskPatch& given) {
  // An unknown id is ignored; a deleted task is not refused. Changes are made to a copy, and the
  // only effect is the final write.
  const auto* found = find_task(id);
  if (!found) return;
  Task task = *found;
  TaskPatch patch = given;
  normalise_time_field(patch.scheduled_start, "start");
  normalise_time_field(patch.scheduled_end, "end");
  // A new parent must keep the hierarchy a tree within one section. An
  // unchanged parent is not checked again: links that arrived by sync stay as
  // they are until the user changes them.
  if (patch.parent_task_id.is_set() && !patch.parent_task_id.value.empty() &&
      patch.parent_task_id != task.parent_task_id) {
    const std::string& parent_id = patch.parent_task_id.value;
    if (parent_id == id) throw std::invalid_argument("A task cannot be its own parent task");
    const Task& parent = live_parent_task(parent_id);
    // Arguments are (ancestor = this task, id = new parent). True means the new parent lies under
    // this task, so linking would close a loop.
    if (is_self_or_ancestor(tasks_, id, parent_id)) {
      throw std::invalid_argument("The task " + parent_id +
                                  " is a subtask of this task and cannot become its parent: move it out first");
    }
    // Changing the parent never moves a task between sections; the section must already match.
    if (parent.section_id != task.section_id) {
      throw std::invalid_argument("The parent task is in another section: move the task to section " +
                                  parent.section_id.value_or("") + " first (moveTaskToSection)");
    }
  }
  // A blank title is dropped and the old one kept.
  if (patch.title.is_set()) {
    const auto trimmed = trim(patch.title.value);
    if (!trimmed.empty()) task.title = Field<std::string>::of(trimmed);
  }
  // Given values replace (null included); absent ones keep the old.
  if (!patch.completed.is_absent()) task.completed = patch.completed;
  if (!patch.status.is_absent()) task.status = patch.status;
  if (!patch.order.is_absent()) task.order = patch.order;
  if (!patch.parent_task_id.is_absent()) task.parent_task_id = patch.parent_task_id;
  if (!patch.scheduled_start.is_absent()) task.scheduled_start = patch.scheduled_start;
  if (!patch.scheduled_end.is_absent()) task.scheduled_end = patch.scheduled_end;
  if (!patch.scheduled_has_time.is_absent()) task.scheduled_has_time = patch.scheduled_has_time;
  if (!patch.description.is_absent()) task.description = patch.description;
  // The payload rule derives `completed` from the effective status.
  const auto status = effective_status(task);
  task.status = Field<std::string>::of(status);
  task.completed = Field<bool>::of(status == "done");
  write_task(task);
}

void WorkspaceStore::place_task(const std::string& id, const Placement& placement) {
  // Validated before any lookup or write, so a bad status throws even for an unknown task.
  if (placement.status && !is_task_status(*placement.status)) {
    throw std::invalid_argument("Unknown status \"" + *placement.status +
                                "\": use new, in_progress, done, deferred or cancelled");
  }
  const std::string& selection = placement.selection.value_or(selected_task_section_id_);
  const auto* found = find_task(id);
  if (!found || found->deleted) return;
  const Task moved = *found;
  const std::string current_status = effective_status(moved);
  const std::string target_status = placement.status.value_or(current_status);

  const auto live_neighbour = [&](const Field<std::string>& ref) -> const Task* {
    // A neighbour that is unset, is the moved task itself, is unknown or is deleted counts as
    // missing.
    if (!ref.is_set() || ref.value == id) return nullptr;
    const auto* t = find_task(ref.value);
    return t && !t->deleted ? t : nullptr;
  };
  const Task* previous = live_neighbour(placement.previous_id);
  const Task* next = live_neighbour(placement.next_id);
  const std::optional<double> p = previous ? std::optional<double>(previous->order.get().value_or(0)) : std::nullopt;
  const std::optional<double> n = next ? std::optional<double>(next->order.get().value_or(0)) : std::nullopt;
  const double old_order = moved.order.get().value_or(0);
  double new_order = old_order;

  // The order changes only when a neighbour field is given, even as null. Otherwise only the
  // status can change.
  if (!placement.previous_id.is_absent() || !placement.next_id.is_absent()) {
    // Neighbours too close or out of order, e.g. p=2 and n=2.0005, leave no room for halving, so
    // every sibling gets a whole number.
    if (needs_renumbering(p, n)) {
      const std::string previous_id = previous ? previous->id : std::string();
      const std::string next_id = next ? next->id : std::string();
      const bool root = is_root_task(moved);
      const auto parent = moved.parent_task_id.get();
      std::vector<Task> siblings;
      for (const auto& t : tasks_) {
        // Subtask siblings are every live child of the same parent. Root siblings are limited to
        // the selected section unless the selection is "all".
        if (t.deleted || t.id == id || !same_parent(t, parent)) continue;
        if (root && selection != "all" && t.section_id != selection) continue;
        siblings.push_back(t);
      }
      // The order matches active_task_less, except that done tasks are not split out.
      std::stable_sort(siblings.begin(), siblings.end(), [](const Task& a, const Task& b) {
        const double ao = a.order.get().value_or(0);
        const double bo = b.order.get().value_or(0);
        if (ao != bo) return ao < bo;
        return a.updated_at < b.updated_at;
      });
      // The moved task goes before `next` when found, otherwise just after `previous`. When
      // neither is found, it goes at the end.
      auto at = std::find_if(siblings.begin(), siblings.end(), [&](const Task& t) { return t.id == next_id; });
      if (at == siblings.end()) {
        at = std::find_if(siblings.begin(), siblings.end(), [&](const Task& t) { return t.id == previous_id; });
        if (at != siblings.end()) ++at;
      }
      // The index is taken before insert, which invalidates `at`.
      const auto index = at - siblings.begin();
      siblings.insert(at, moved);
      // Renumbers to 0..n-1 and writes only changed tasks. Orders A=1 and B=1.0004 with C=3,
      // moving between A and B, give A=0, moved=1, B=2; C stays 3 and is not written.
      for (std::size_t i = 0; i < siblings.size(); ++i) {
        const auto& t = siblings[i];
        if (t.id == id) continue;
        if (t.order.get().value_or(0) != static_cast<double>(i)) {
          TaskPatch renumber;
          renumber.order = Field<double>::of(static_cast<double>(i));
          update_task(t.id, renumber);
        }
      }
      new_order = static_cast<double>(index);
    } else {
      // Neighbours 1 and 2 give 1.5; only next=5 gives 4.
      new_order = order_between(p, n);
    }
  }
  // Nothing changed, so nothing is written.
  if (target_status == current_status && new_order == old_order) return;
  TaskPatch patch;
  patch.status = Field<std::string>::of(target_status);
  patch.order = Field<double>::of(new_order);
  update_task(id, patch);
}

void WorkspaceStore::move_task_to_section(const std::string& id, const std::string& section_id) {
  const auto* found = find_task(id);
  const auto* section = find_section(section_id);
  if (!found || found->deleted || !section || section->deleted) return;
  Task task = *found;

  // Depth first, parents before children; copies, since the writes below change `tasks_`.
  std::vector<Task> subtree;
  // Deleted descendants, and everything under them, stay in the old section.
  for (const auto at : live_descendants(tasks_, id)) subtree.push_back(tasks_[at]);

  task.section_id = section_id;
  // The task becomes a root at the top of the target section; `&id` keeps its own old order out
  // when it is already there. Descendants keep their parents and orders and take only the new
  // section.
  task.order = Field<double>::of(order_at_top(orders_of(live_siblings(section_id, std::nullopt, &id))));
  task.parent_task_id = Field<std::string>::null();
  write_task(task);
  for (auto& child : subtree) {
    child.section_id = section_id;
    write_task(child);
  }
}

// Any status other than done, including cancelled or deferred, toggles to done; done toggles to
// new. An unknown id is ignored.
void WorkspaceStore::toggle_task(const std::string& id) {
  const auto* task = find_task(id);
  if (!task) return;
  TaskPatch patch;
  patch.status = Field<std::string>::of(effective_status(*task) == "done" ? "new" : "done");
  update_task(id, patch);
}

// Only this task is tombstoned. Its subtasks are not written, but live_descendants no longer
// reaches them. A task already deleted is written again.
void WorkspaceStore::delete_task(const std::string& id) {
  const auto* found = find_task(id);
  if (!found) return;
  Task task = *found;
  task.deleted = true;
  write_task(task);
}

// Returns copies sorted by active_task_less. The all-tasks view takes every section.
std::vector<Task> WorkspaceStore::active_tasks() const {
  std::vector<Task> out;
  for (const auto& t : tasks_) {
    if (t.deleted) continue;
    if (!is_all_tasks_view() && t.section_id != selected_task_section_id_) continue;
    out.push_back(t);
  }
  std::stable_sort(out.begin(), out.end(), active_task_less);
  return out;
}

}  // namespace wendrix
