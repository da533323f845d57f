// Pure rules of the task model: statuses, payload building and fractional
// order arithmetic. No storage here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/workspace_items.h"

namespace wendrix {

inline constexpr const char* kInboxSectionId = "00000000-0000-4000-8000-000000000001";

// The five statuses in their fixed order (board columns, status menus).
inline constexpr std::array<std::string_view, 5> kTaskStatuses = {"new", "in_progress", "done", "deferred",
                                                                  "cancelled"};

bool is_task_status(std::string_view s);

// The stored status when valid; otherwise "done" when `completed` is true, else "new".
std::string normalize_task_status(const std::optional<std::string>& status, const std::optional<bool>& completed);
std::string effective_status(const Task& task);

// Open means neither "done" nor "cancelled".
bool is_open_status(std::string_view status);

// The payload of a task write, fields in their fixed order; `status` is the
// effective status and `completed` agrees with it. Absent fields stay out,
// null fields stay null.
nlohmann::ordered_json build_task_payload(const Task& task);

// Order between neighbours p and n (either may be missing).
double order_between(std::optional<double> previous, std::optional<double> next);

// True only when both neighbours exist and n <= p + 0.001.
bool needs_renumbering(std::optional<double> previous, std::optional<double> next);

// Order for a new task at the end / the top of siblings with the given orders.
double order_at_end(const std::vector<double>& sibling_orders);
double order_at_top(const std::vector<double>& sibling_orders);

// Root task: `parentTaskId` absent, null or empty.
bool is_root_task(const Task& task);

// Walks over parent links. The links come from other devices' records too, so
// they may loop or run very deep: every walk is iterative and meets each task
// at most once, whatever the links say.

// True when `ancestor` is `id` itself or a task above it: following parent
// links up from `id` (through deleted tasks too) reaches `ancestor`. Cost: one
// pass over `tasks`.
bool is_self_or_ancestor(const std::vector<Task>& tasks, std::string_view ancestor, std::string_view id);

// Positions in `tasks` of the live descendants of `id`: depth first, parents
// before children, children in list order; a deleted task hides its own
// subtree. `id` itself is never among them, even when the links loop back to
// it. Cost: one pass over `tasks` plus the subtree.
std::vector<std::size_t> live_descendants(const std::vector<Task>& tasks, std::string_view id);

// Sort order of `activeTasks`: not-done before done, then order, then updatedAt text.
bool active_task_less(const Task& a, const Task& b);

}  // namespace wendrix
