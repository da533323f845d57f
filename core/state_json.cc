/*
 * Encodes the store's items and members as JSON, both as ordered_json trees and as appended text.
 * Members are looked up in store_registry(), whose write and write_item functions produce their
 * text. The tree forms, such as member_json and state_to_json, parse that text back. A note's text
 * is its head's fields with the stored document text spliced in last.
 */
#include "core/state_json.h"

#include <stdexcept>

#include "core/record_codec.h"
#include "core/store_registry.h"

namespace wendrix {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Three cases: a set value is written, a field that is neither set nor absent is written as null,
// and an absent one leaves the key out.
template <class T>
void put_field(nlohmann::ordered_json& out, const char* name, const Field<T>& f) {
  if (f.is_set()) {
    out[name] = f.value;
  } else if (!f.is_absent()) {
    out[name] = nullptr;
  }
}

// The note without its document; the document is always its last member.
nlohmann::ordered_json note_head(const Note& n) {
  nlohmann::ordered_json out = {{"id", n.id}, {"folderId", optional_text(n.folder_id)}, {"deleted", n.deleted},
                                {"updatedAt", n.updated_at}, {"title", n.title}};
  // noteType appears only when present and before the document, so note_head stays the prefix that
  // write_item_json closes off.
  if (n.note_type) out["noteType"] = *n.note_type;
  return out;
}

const StateMember& member_named(std::string_view name) {
  const auto* m = store_registry().find_member(name);
  if (!m) throw std::invalid_argument("Unknown state member: " + std::string(name));
  return *m;
}

}  // namespace

nlohmann::ordered_json to_json(const Folder& f) {
  return {{"id", f.id}, {"parentId", optional_text(f.parent_id)}, {"deleted", f.deleted},
          {"updatedAt", f.updated_at}, {"name", f.name}};
}

nlohmann::ordered_json to_json(const Note& n) {
  nlohmann::ordered_json out = note_head(n);
  // With allow_exceptions false, a stored document that is not valid JSON yields a discarded value
  // instead of throwing.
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
  // A set order goes through json_number, like a section's order; an unset one falls to put_field
  // for null or omission.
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

void write_item_json(std::string& out, const Folder& item) { out += to_json(item).dump(); }
void write_item_json(std::string& out, const TaskSection& item) { out += to_json(item).dump(); }
void write_item_json(std::string& out, const Task& item) { out += to_json(item).dump(); }
void write_item_json(std::string& out, const OtpAccount& item) { out += to_json(item).dump(); }
void write_item_json(std::string& out, const ClipboardItem& item) { out += to_json(item).dump(); }

void write_item_json(std::string& out, const Note& n) {
  const std::string head = note_head(n).dump();
  // The dumped head ends with its closing brace; dropping that one byte lets the document become
  // the last member, e.g. {"id":"a",...,"title":"t"} becomes
  // {"id":"a",...,"title":"t","document":<text>}.
  out.append(head, 0, head.size() - 1);  // without its closing brace
  out += R"(,"document":)";
  out += n.document;
  out += '}';
}

nlohmann::ordered_json public_session(const std::optional<nlohmann::json>& session) {
  // A missing session, or one that is not an object, becomes JSON null.
  if (!session || !session->is_object()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : session->items()) {
    // The session is a plain nlohmann::json, so its keys come out sorted; only these two are
    // dropped.
    if (key == "token" || key == "vault_key") continue;
    out[key] = value;
  }
  return out;
}

const std::vector<std::string_view>& state_members() {
  // Built once from the registry, which keeps members sorted by place, so this order matches
  // state_text's.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& m : store_registry().members()) out.emplace_back(m.name);
    return out;
  }();
  return names;
}

std::string member_text(const WorkspaceStore& s, std::string_view member) {
  std::string out;
  member_named(member).write(s, out);
  return out;
}

nlohmann::ordered_json member_json(const WorkspaceStore& s, std::string_view member) {
  return nlohmann::ordered_json::parse(member_text(s, member));
}

std::optional<std::string> list_item_event_text(const WorkspaceStore& s, std::string_view member,
                                                std::string_view id) {
  const auto* m = store_registry().find_member(member);
  // A member without write_item is no list.
  if (!m || !m->write_item) return std::nullopt;
  std::string out = R"({"member":)" + nlohmann::json(member).dump() + R"(,"item":)";
  // write_item appends the item's text and returns its index, or nothing when the list lacks `id`;
  // `out` is then discarded.
  const auto index = m->write_item(s, id, out);
  if (!index) return std::nullopt;
  out += R"(,"index":)" + std::to_string(*index) + "}";
  return out;
}

std::optional<nlohmann::ordered_json> list_item_event(const WorkspaceStore& s, std::string_view member,
                                                      std::string_view id) {
  auto text = list_item_event_text(s, member, id);
  if (!text) return std::nullopt;
  return nlohmann::ordered_json::parse(*text);
}

std::string state_text(const WorkspaceStore& s,
                       const std::function<void(std::string_view member, const std::string& value)>& each) {
  std::string out = "{";
  std::string value;
  for (const auto& m : store_registry().members()) {
    value.clear();
    m.write(s, value);
    // `out` starts as "{", so a size above one means a member is already written and needs a
    // comma.
    if (out.size() > 1) out += ',';
    out += nlohmann::json(m.name).dump();
    out += ':';
    out += value;
    // `each` receives the same text spliced here, which StateEvents keeps as the value last sent.
    if (each) each(m.name, value);
  }
  out += '}';
  return out;
}

nlohmann::ordered_json state_to_json(const WorkspaceStore& s) { return nlohmann::ordered_json::parse(state_text(s)); }

}  // namespace wendrix
