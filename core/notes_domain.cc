// Folders and notes: their operations, state members and record kinds.
#include "core/domain_kit.h"

namespace wendrix {
namespace {

using Args = OperationArgs;
using Result = OperationResult;

// `folderId` absent means the selected folder; null means no folder.
std::optional<std::optional<std::string>> folder_arg(const Args& a) {
  // An absent key yields std::nullopt (the selected folder); a present key yields its nullable
  // text, so JSON null becomes an inner std::nullopt meaning no folder.
  if (!a.contains("folderId")) return std::nullopt;
  return a.nullable_text("folderId");
}

// Folders are ordered by the collator's name comparison; the sort is stable, so names that compare
// equal keep their previous relative order.
void sort_folders(std::vector<Folder>& list, const TextCollator& collator) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const Folder& a, const Folder& b) { return collator.compare(a.name, b.name) < 0; });
}

// Newest first by `updated_at` text; stable, so notes with equal timestamps keep their order. The
// collator is taken only to match the sort signature and is unused.
void sort_notes(std::vector<Note>& list, const TextCollator&) {
  std::stable_sort(list.begin(), list.end(), [](const Note& a, const Note& b) { return a.updated_at > b.updated_at; });
}

// Keeps newest-first order without a full sort: the item is taken out and put
// back before every note no newer, so of notes written in the same millisecond
// the last written comes first, as a new note should.
void place_note(std::vector<Note>& list, Note n, const TextCollator&) {
  // Any earlier copy with the same id is removed first, so an updated note is moved rather than
  // duplicated.
  std::erase_if(list, [&](const Note& x) { return x.id == n.id; });
  // The first note no newer than `n`: with stored times 30, 20, 10 and `n` at 20, this is index 1,
  // so `n` lands ahead of the older 20. When every note is newer, `at` is the end and `n` is
  // appended.
  const auto at = std::find_if(list.begin(), list.end(), [&](const Note& x) { return x.updated_at <= n.updated_at; });
  list.insert(at, std::move(n));
}

}  // namespace

// Registers the notes domain with the registry: the write operations callable by name, the state
// members reported by name, and the two record kinds that fill the lists.
void StoreDomains::notes(StoreRegistry& r) {
  const auto write = OperationKind::kWrite;
  r.add({"createFolder", {{"name", ParamType::kText, true}}, write,
         [](WorkspaceStore& s, const Args& a) { return id_result(s.create_folder(a.text("name"))); }});
  r.add({"deleteFolder", {{"id", ParamType::kText, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.delete_folder(a.text("id"));
           return Result(nullptr);
         }});
  // `folderId` is optional and may be null (see folder_arg); a missing title becomes "Untitled".
  r.add({"createNote", {{"folderId", ParamType::kNullableText, false}, {"title", ParamType::kText, false}}, write,
         [](WorkspaceStore& s, const Args& a) {
           return id_result(s.create_note(folder_arg(a), a.value("title", std::string("Untitled"))));
         }});
  r.add({"createDrawingNote", {{"folderId", ParamType::kNullableText, false}, {"title", ParamType::kText, false}}, write,
         [](WorkspaceStore& s, const Args& a) {
           return id_result(s.create_drawing_note(folder_arg(a), a.value("title", std::string("Untitled drawing"))));
         }});
  r.add({"updateNote",
         {{"id", ParamType::kText, true}, {"title", ParamType::kText, true}, {"document", ParamType::kDocument, true}},
         write, [](WorkspaceStore& s, const Args& a) {
           s.update_note(a.text("id"), a.text("title"), a.document("document"));
           return Result(nullptr);
         }});
  // `deleted` is optional and is passed as true when the call leaves it out.
  r.add({"moveToTrash", {{"id", ParamType::kText, true}, {"deleted", ParamType::kBoolean, false}}, write,
         [](WorkspaceStore& s, const Args& a) {
           s.move_to_trash(a.text("id"), a.value("deleted", true));
           return Result(nullptr);
         }});
  // `id` is required but may be JSON null, which reaches select_folder as std::nullopt; selectNote
  // below works the same way.
  r.add({"selectFolder", {{"id", ParamType::kNullableText, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.select_folder(a.nullable_text("id"));
           return Result(nullptr);
         }});
  r.add({"selectNote", {{"id", ParamType::kNullableText, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.select_note(a.nullable_text("id"));
           return Result(nullptr);
         }});

  r.add(list_member<&WorkspaceStore::folders>("folders", 10));
  r.add(list_member<&WorkspaceStore::notes>("notes", 20));
  r.add({"selectedFolderId", 70,
         [](const WorkspaceStore& s, std::string& out) { append_json(out, optional_text(s.selected_folder_id())); }});
  r.add({"selectedNoteId", 80,
         [](const WorkspaceStore& s, std::string& out) { append_json(out, optional_text(s.selected_note_id())); }});

  // The folder kind reads each row's payload with PayloadReader::folder and orders the list with
  // sort_folders only; it is given no single-item placement function.
  r.add(std::make_unique<ListKind<Folder>>(
      "folder", "folders", &WorkspaceStore::folders_,
      [](PayloadReader& p, const Record& row, std::string_view text, bool) { return p.folder(row, text); },
      sort_folders));
  // The note kind forwards the reader's `checked` flag to PayloadReader::note and is given
  // place_note besides sort_notes, keeping newest-first order for one note without re-sorting the
  // list.
  r.add(std::make_unique<ListKind<Note>>(
      "note", "notes", &WorkspaceStore::notes_,
      [](PayloadReader& p, const Record& row, std::string_view text, bool checked) {
        return p.note(row, text, checked);
      },
      sort_notes, place_note));
}

}  // namespace wendrix
