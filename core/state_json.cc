#include "core/state_json.h"

#include "core/record_codec.h"

namespace wendrix {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

template <class T>
void put_field(nlohmann::ordered_json& out, const char* name, const Field<T>& f) {
  if (f.is_set()) {
    out[name] = f.value;
  } else if (!f.is_absent()) {
    out[name] = nullptr;
  }
}

template <class List>
nlohmann::ordered_json list_json(const List& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const Folder& f) {
  return {{"id", f.id}, {"parentId", optional_text(f.parent_id)}, {"deleted", f.deleted},
          {"updatedAt", f.updated_at}, {"name", f.name}};
}

nlohmann::ordered_json to_json(const Note& n) {
  nlohmann::ordered_json out = {{"id", n.id}, {"folderId", optional_text(n.folder_id)}, {"deleted", n.deleted},
                                {"updatedAt", n.updated_at}, {"title", n.title}};
  if (n.note_type) out["noteType"] = *n.note_type;
  out["document"] = nlohmann::ordered_json::parse(n.document, nullptr, false);
  return out;
}

nlohmann::ordered_json to_json(const TaskSection& s) {
  return {{"id", s.id}, {"deleted", s.deleted}, {"updatedAt", s.updated_at}, {"name", s.name}, {"order", json_number(s.order)}};
}

nlohmann::ordered_json to_json(const Task& t) {
  nlohmann::ordered_json out = {{"id", t.id}, {"sectionId", optional_text(t.section_id)}, {"deleted", t.deleted},
                                {"updatedAt", t.updated_at}};
  put_field(out, "title", t.title);
  put_field(out, "completed", t.completed);
  put_field(out, "status", t.status);
  if (t.order.is_set()) {
    out["order"] = json_number(t.order.value);
  } else {
    put_field(out, "order", t.order);
  }
  put_field(out, "parentTaskId", t.parent_task_id);
  put_field(out, "scheduledStart", t.scheduled_start);
  put_field(out, "scheduledEnd", t.scheduled_end);
  put_field(out, "scheduledHasTime", t.scheduled_has_time);
  put_field(out, "description", t.description);
  return out;
}

nlohmann::ordered_json to_json(const OtpAccount& a) {
  return {{"id", a.id}, {"deleted", a.deleted}, {"updatedAt", a.updated_at}, {"issuer", a.issuer}, {"label", a.label}};
}

nlohmann::ordered_json to_json(const ClipboardItem& c) {
  return {{"id", c.id}, {"text", c.text}, {"copiedAt", c.copied_at}};
}

nlohmann::ordered_json public_session(const std::optional<nlohmann::json>& session) {
  if (!session || !session->is_object()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : session->items()) {
    if (key == "token" || key == "vault_key") continue;
    out[key] = value;
  }
  return out;
}

nlohmann::ordered_json state_to_json(const WorkspaceStore& s) {
  nlohmann::ordered_json out;
  out["folders"] = list_json(s.folders());
  out["notes"] = list_json(s.notes());
  out["taskSections"] = list_json(s.task_sections());
  out["tasks"] = list_json(s.tasks());
  out["otpAccounts"] = list_json(s.otp_accounts());
  out["clipboardItems"] = list_json(s.clipboard_items());
  out["selectedFolderId"] = optional_text(s.selected_folder_id());
  out["selectedNoteId"] = optional_text(s.selected_note_id());
  out["selectedTaskSectionId"] = s.selected_task_section_id();
  out["focusTaskId"] = optional_text(s.focus_task_id());
  out["session"] = public_session(s.session());
  out["syncState"] = s.sync_state();
  out["initialized"] = s.initialized();
  return out;
}

}  // namespace wendrix
