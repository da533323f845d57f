/*
 * Implements the task model's pure rules. Statuses resolve through normalize_task_status, payloads
 * are built with status and completed kept in agreement, and orders are doubles placed between,
 * above or below neighbours. The parent-link walks index tasks in maps of string_views into the
 * given vector, so that vector must stay alive and unchanged during each call.
 */
#include "core/task_rules.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/record_codec.h"

namespace wendrix {

bool is_task_status(std::string_view s) {
  return std::find(kTaskStatuses.begin(), kTaskStatuses.end(), s) != kTaskStatuses.end();
}

// An unknown status such as "blocked" gives "done" when completed is true. With completed false or
// absent, it gives "new".
std::string normalize_task_status(const std::optional<std::string>& status, const std::optional<bool>& completed) {
  if (status && is_task_status(*status)) return *status;
  return completed.value_or(false) ? "done" : "new";
}

std::string effective_status(const Task& task) {
  return normalize_task_status(task.status.get(), task.completed.get());
}

bool is_open_status(std::string_view status) { return status != "done" && status != "cancelled"; }

namespace {
template <class T>
void put_field(nlohmann::ordered_json& out, const char* name, const Field<T>& f) {
  // An absent field leaves the key out, a null field writes JSON null, and a set field writes its
  // value.
  if (f.is_absent()) return;
  if (f.is_set()) {
    out[name] = f.value;
  } else {
    out[name] = nullptr;
  }
}
}  // namespace

nlohmann::ordered_json build_task_payload(const Task& task) {
  const std::string status = effective_status(task);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_field(out, "title", task.title);
  out["completed"] = status == "done";
  out["status"] = status;
  // A set order goes through json_number; absent or null follow put_field's rule.
  if (task.order.is_set()) {
    out["order"] = json_number(task.order.value);
  } else {
    put_field(out, "order", task.order);
  }
  put_field(out, "parentTaskId", task.parent_task_id);
  put_field(out, "scheduledStart", task.scheduled_start);
  put_field(out, "scheduledEnd", task.scheduled_end);
  put_field(out, "scheduledHasTime", task.scheduled_has_time);
  put_field(out, "description", task.description);
  return out;
}

double order_between(std::optional<double> previous, std::optional<double> next) {
  // Examples: (none, none) gives 0; (none, 5) gives 4; (3, none) gives 4; (3, 4) gives 3.5.
  if (!previous && !next) return 0;
  if (!previous) return *next - 1;
  if (!next) return *previous + 1;
  return (*previous + *next) / 2;
}

bool needs_renumbering(std::optional<double> previous, std::optional<double> next) {
  // p=2 and n=2.0005 need renumbering, and so does n below p. A missing neighbour never does.
  return previous && next && *next <= *previous + 0.001;
}

double order_at_end(const std::vector<double>& sibling_orders) {
  // Starting at -1 makes an empty list give 0; orders 0, 1 and 2.5 give 3.5.
  double largest = -1;
  for (double o : sibling_orders) largest = std::max(largest, o);
  return largest + 1;
}

double order_at_top(const std::vector<double>& sibling_orders) {
  double smallest = 0;
  for (double o : sibling_orders) smallest = std::min(smallest, o);
  return smallest - 1;
}

bool is_root_task(const Task& task) {
  return !task.parent_task_id.is_set() || task.parent_task_id.value.empty();
}

bool is_self_or_ancestor(const std::vector<Task>& tasks, std::string_view ancestor, std::string_view id) {
  std::unordered_map<std::string_view, std::string_view> parent_of;
  parent_of.reserve(tasks.size());
  for (const auto& t : tasks) {
    if (!is_root_task(t)) parent_of.emplace(t.id, t.parent_task_id.value);
  }
  std::unordered_set<std::string_view> seen;
  for (std::string_view at = id;;) {
    if (at == ancestor) return true;
    // With links A→B→A and `ancestor` elsewhere, A and B are each visited once, then the walk
    // stops.
    if (!seen.insert(at).second) return false;  // the links loop without meeting `ancestor`
    const auto up = parent_of.find(at);
    if (up == parent_of.end()) return false;
    at = up->second;
  }
}

std::vector<std::size_t> live_descendants(const std::vector<Task>& tasks, std::string_view id) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> children;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& t = tasks[i];
    // Children are grouped by parent id in list order with deleted tasks left out. A deleted
    // child's own children are therefore never reached.
    if (!t.deleted && !is_root_task(t)) children[t.parent_task_id.value].push_back(i);
  }
  std::vector<std::size_t> out;
  std::unordered_set<std::string_view> seen{id};
  // Each frame: a child list and the next position in it.
  std::vector<std::pair<const std::vector<std::size_t>*, std::size_t>> stack;
  const auto push_children_of = [&](std::string_view parent) {
    const auto it = children.find(parent);
    if (it != children.end()) stack.emplace_back(&it->second, 0);
  };
  push_children_of(id);
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t child = (*list)[next++];
    // `seen` starts with `id`, so a loop back to it, or a task reached twice, is skipped.
    if (!seen.insert(tasks[child].id).second) continue;
    out.push_back(child);
    push_children_of(tasks[child].id);  // may reallocate `stack`: the references above are not used again
  }
  return out;
}

bool active_task_less(const Task& a, const Task& b) {
  // Done tasks go last. Ties break on order (unset counts as 0), then on updated_at compared as
  // text.
  const bool a_done = effective_status(a) == "done";
  const bool b_done = effective_status(b) == "done";
  if (a_done != b_done) return !a_done;
  const double ao = a.order.get().value_or(0);
  const double bo = b.order.get().value_or(0);
  if (ao != bo) return ao < bo;
  return a.updated_at < b.updated_at;
}

}  // namespace wendrix
