// Clipboard history: its operations and state member. Entries are not
// records; the list is read from its own table.
#include "core/domain_kit.h"

namespace wendrix {

void StoreDomains::clipboard(StoreRegistry& r) {
  using Args = OperationArgs;
  using Result = OperationResult;
  const auto write = OperationKind::kWrite;
  r.add({"captureClipboard", {{"text", ParamType::kText, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.capture_clipboard(a.text("text"));
           return Result(nullptr);
         }});
  r.add({"promoteClipboardItem", {{"id", ParamType::kText, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.promote_clipboard_item(a.text("id"));
           return Result(nullptr);
         }});
  r.add({"deleteClipboardItem", {{"id", ParamType::kText, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.delete_clipboard_item(a.text("id"));
           return Result(nullptr);
         }});

  r.add(list_member<&WorkspaceStore::clipboard_items>("clipboardItems", 60));
}

}  // namespace wendrix
