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

namespace {

template <class List>
std::optional<nlohmann::ordered_json> item_event(std::string_view member, const List& list, std::string_view id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == id) return nlohmann::ordered_json{{"member", member}, {"item", to_json(list[i])}, {"index", i}};
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string_view>& state_members() {
  static const std::vector<std::string_view> members = {
      "folders",          "notes",          "taskSections",          "tasks",       "otpAccounts",
      "clipboardItems",   "selectedFolderId", "selectedNoteId",      "selectedTaskSectionId",
      "focusTaskId",      "session",        "syncState",             "syncError",
      "syncRefused",      "initialized"};
  return members;
}

nlohmann::ordered_json member_json(const WorkspaceStore& s, std::string_view member) {
  if (member == "folders") return list_json(s.folders());
  if (member == "notes") return list_json(s.notes());
  if (member == "taskSections") return list_json(s.task_sections());
  if (member == "tasks") return list_json(s.tasks());
  if (member == "otpAccounts") return list_json(s.otp_accounts());
  if (member == "clipboardItems") return list_json(s.clipboard_items());
  if (member == "selectedFolderId") return optional_text(s.selected_folder_id());
  if (member == "selectedNoteId") return optional_text(s.selected_note_id());
  if (member == "selectedTaskSectionId") return s.selected_task_section_id();
  if (member == "focusTaskId") return optional_text(s.focus_task_id());
  if (member == "session") return public_session(s.session());
  if (member == "syncState") return s.sync_state();
  if (member == "syncError") return optional_text(s.sync_error());
  if (member == "syncRefused") {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : s.sync_refused()) out.push_back({{"kind", r.kind}, {"id", r.id}, {"reason", r.reason}});
    return out;
  }
  if (member == "initialized") return s.initialized();
  throw std::invalid_argument("Unknown state member: " + std::string(member));
}

std::optional<nlohmann::ordered_json> list_item_event(const WorkspaceStore& s, std::string_view member,
                                                      std::string_view id) {
  if (member == "folders") return item_event(member, s.folders(), id);
  if (member == "notes") return item_event(member, s.notes(), id);
  if (member == "taskSections") return item_event(member, s.task_sections(), id);
  if (member == "tasks") return item_event(member, s.tasks(), id);
  if (member == "otpAccounts") return item_event(member, s.otp_accounts(), id);
  if (member == "clipboardItems") return item_event(member, s.clipboard_items(), id);
  return std::nullopt;
}

nlohmann::ordered_json state_to_json(const WorkspaceStore& s) {
  nlohmann::ordered_json out;
  for (const auto member : state_members()) out[std::string(member)] = member_json(s, member);
  return out;
}

}  // namespace wendrix
