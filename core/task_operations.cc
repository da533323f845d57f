// Task and task-section operations of the workspace store. Each ends in one or
// more writes through the single write path; orders follow task_rules.
#include <algorithm>

#include "core/random_id.h"
#include "core/task_rules.h"
#include "core/text_util.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {

bool same_parent(const Task& t, const std::optional<std::string>& parent) {
  if (!parent || parent->empty()) return is_root_task(t);
  return t.parent_task_id.is_set() && t.parent_task_id.value == *parent;
}

std::vector<double> orders_of(const std::vector<const Task*>& tasks) {
  std::vector<double> out;
  out.reserve(tasks.size());
  for (const auto* t : tasks) out.push_back(t->order.get().value_or(0));
  return out;
}

}  // namespace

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

void WorkspaceStore::write_task(const Task& task) {
  write_record("task", task.id, task.section_id, build_task_payload(task).dump(), task.deleted);
}

// ---------------------------------------------------------------- sections

std::optional<std::string> WorkspaceStore::create_task_section(const std::string& name) {
  if (is_blank(name)) return std::nullopt;
  double largest = -1;
  for (const auto& s : task_sections_) largest = std::max(largest, s.order);
  const auto id = random_uuid();
  write_record("task_section", id, std::nullopt, section_payload(name, largest + 1));
  select_task_section(id);
  return id;
}

std::string WorkspaceStore::ensure_inbox_section() {
  const auto* inbox = find_section(kInboxSectionId);
  if (!inbox || inbox->deleted) {
    write_record("task_section", kInboxSectionId, std::nullopt,
                 section_payload(system_language_is_russian() ? "Несортированные" : "Unsorted", -1));
  }
  return kInboxSectionId;
}

void WorkspaceStore::rename_task_section(const std::string& id, const std::string& name) {
  const auto* section = find_section(id);
  const auto trimmed = trim(name);
  if (!section || trimmed.empty()) return;
  write_record("task_section", id, std::nullopt, section_payload(trimmed, section->order), section->deleted);
}

void WorkspaceStore::delete_task_section(const std::string& id) {
  const auto* section = find_section(id);
  if (!section) return;
  const TaskSection copy = *section;
  std::vector<std::string> doomed;
  for (const auto& t : tasks_) {
    if (!t.deleted && t.section_id == id) doomed.push_back(t.id);
  }
  for (const auto& task_id : doomed) delete_task(task_id);
  write_record("task_section", id, std::nullopt, section_payload(copy.name, copy.order), true);
  if (selected_task_section_id_ == id) select_task_section("all");
}

// ---------------------------------------------------------------- creating tasks

std::optional<std::string> WorkspaceStore::create_task(const std::string& title,
                                                       const std::optional<std::string>& parent_task_id,
                                                       const std::optional<std::string>& section_id,
                                                       const NewTaskFields& fields) {
  std::string section = section_id.value_or(selected_task_section_id_);
  const auto trimmed = trim(title);
  if (trimmed.empty()) return std::nullopt;
  if (section == "all") {
    section = ensure_inbox_section();
  } else {
    const auto* s = find_section(section);
    if (!s || s->deleted) return std::nullopt;
  }
  const std::optional<std::string> parent =
      parent_task_id && !parent_task_id->empty() ? parent_task_id : std::nullopt;
  Task task;
  task.id = random_uuid();
  task.section_id = section;
  task.title = Field<std::string>::of(trimmed);
  task.status = Field<std::string>::of("new");
  task.order = Field<double>::of(order_at_end(orders_of(live_siblings(section, parent, nullptr))));
  task.parent_task_id = parent ? Field<std::string>::of(*parent) : Field<std::string>::null();
  task.scheduled_start = fields.scheduled_start;
  task.scheduled_end = fields.scheduled_end;
  task.scheduled_has_time = fields.scheduled_has_time;
  task.description = fields.description;
  write_task(task);
  return task.id;
}

std::optional<std::string> WorkspaceStore::create_root_task() {
  const std::string section = selected_task_section_id_ == "all" ? ensure_inbox_section() : selected_task_section_id_;
  const auto* s = find_section(section);
  if (!s || s->deleted) return std::nullopt;
  Task task;
  task.id = random_uuid();
  task.section_id = section;
  task.title = Field<std::string>::of("");
  task.status = Field<std::string>::of("new");
  task.order = Field<double>::of(order_at_top(orders_of(live_siblings(section, std::nullopt, nullptr))));
  task.parent_task_id = Field<std::string>::null();
  task.description = Field<std::string>::of("");
  write_task(task);
  set_focus_task_id(task.id);
  return task.id;
}

std::optional<std::string> WorkspaceStore::create_scheduled_task(const std::string& title, const std::string& start,
                                                                 const std::string& end, bool has_time) {
  const auto* selected = selected_task_section();
  const std::string section = selected ? selected->id : ensure_inbox_section();
  NewTaskFields fields;
  fields.scheduled_start = Field<std::string>::of(start);
  fields.scheduled_end = Field<std::string>::of(end);
  fields.scheduled_has_time = Field<bool>::of(has_time);
  return create_task(title, std::nullopt, section, fields);
}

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

void WorkspaceStore::update_task(const std::string& id, const TaskPatch& patch) {
  const auto* found = find_task(id);
  if (!found) return;
  Task task = *found;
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
  const auto* found = find_task(id);
  if (!found || found->deleted) return;
  const Task moved = *found;
  const std::string current_status = effective_status(moved);
  const std::string target_status = placement.status.value_or(current_status);

  const auto live_neighbour = [&](const Field<std::string>& ref) -> const Task* {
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

  if (!placement.previous_id.is_absent() || !placement.next_id.is_absent()) {
    if (needs_renumbering(p, n)) {
      const std::string previous_id = previous ? previous->id : std::string();
      const std::string next_id = next ? next->id : std::string();
      const bool root = is_root_task(moved);
      const auto parent = moved.parent_task_id.get();
      std::vector<Task> siblings;
      for (const auto& t : tasks_) {
        if (t.deleted || t.id == id || !same_parent(t, parent)) continue;
        if (root && !is_all_tasks_view() && t.section_id != selected_task_section_id_) continue;
        siblings.push_back(t);
      }
      std::stable_sort(siblings.begin(), siblings.end(), [](const Task& a, const Task& b) {
        const double ao = a.order.get().value_or(0);
        const double bo = b.order.get().value_or(0);
        if (ao != bo) return ao < bo;
        return a.updated_at < b.updated_at;
      });
      auto at = std::find_if(siblings.begin(), siblings.end(), [&](const Task& t) { return t.id == next_id; });
      if (at == siblings.end()) {
        at = std::find_if(siblings.begin(), siblings.end(), [&](const Task& t) { return t.id == previous_id; });
        if (at != siblings.end()) ++at;
      }
      const auto index = at - siblings.begin();
      siblings.insert(at, moved);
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
      new_order = order_between(p, n);
    }
  }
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

  // Depth first, parents before children.
  std::vector<Task> subtree;
  const std::function<void(const std::string&)> collect = [&](const std::string& parent) {
    for (const auto& t : tasks_) {
      if (t.deleted || !t.parent_task_id.is_set() || t.parent_task_id.value != parent) continue;
      subtree.push_back(t);
      collect(t.id);
    }
  };
  collect(id);

  task.section_id = section_id;
  task.order = Field<double>::of(order_at_top(orders_of(live_siblings(section_id, std::nullopt, &id))));
  task.parent_task_id = Field<std::string>::null();
  write_task(task);
  for (auto& child : subtree) {
    child.section_id = section_id;
    write_task(child);
  }
}

void WorkspaceStore::toggle_task(const std::string& id) {
  const auto* task = find_task(id);
  if (!task) return;
  TaskPatch patch;
  patch.status = Field<std::string>::of(effective_status(*task) == "done" ? "new" : "done");
  update_task(id, patch);
}

void WorkspaceStore::delete_task(const std::string& id) {
  const auto* found = find_task(id);
  if (!found) return;
  Task task = *found;
  task.deleted = true;
  write_task(task);
}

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
