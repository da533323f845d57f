// Arguments of the workspace store's task operations (task_operations.cc:
// creating, changing, placing, moving and deleting tasks and task sections;
// the ordering rules themselves are task_rules.h's).
#pragma once

#include <optional>
#include <string>

#include "core/workspace_items.h"

namespace wendrix {

// Patch of `update_task`: an absent field keeps the old value.
struct TaskPatch {
  Field<std::string> title;
  Field<bool> completed;
  Field<std::string> status;
  Field<double> order;
  Field<std::string> parent_task_id;
  Field<std::string> scheduled_start;
  Field<std::string> scheduled_end;
  Field<bool> scheduled_has_time;
  Field<std::string> description;
};

// Optional fields of a new task (absent unless given).
struct NewTaskFields {
  Field<std::string> scheduled_start;
  Field<std::string> scheduled_end;
  Field<bool> scheduled_has_time;
  Field<std::string> description;
};

// Arguments of `place_task`. A neighbour given as null counts as "passed".
struct Placement {
  std::optional<std::string> status;  // one of the five statuses
  Field<std::string> previous_id;
  Field<std::string> next_id;
  // The section selection whose root tasks a renumbering spans ("all" or a
  // section id); absent: the store's selection.
  std::optional<std::string> selection;
};

}  // namespace wendrix
