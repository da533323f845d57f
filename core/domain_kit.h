// Building blocks for the domains' registrations (store_registry.h): list
// members and record kinds over one list of the store, and small result and
// encoding helpers. Only domain files include this.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/state_json.h"
#include "core/store_registry.h"

namespace wendrix {

// {"id": id}, or null when the operation made nothing.
inline OperationResult id_result(const std::optional<std::string>& id) {
  if (!id) return nullptr;
  return OperationResult{{"id", *id}};
}

inline void append_json(std::string& out, const nlohmann::ordered_json& value) { out += value.dump(); }

inline nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A list member read through a store accessor such as &WorkspaceStore::notes;
// its items are written by the write_item_json overload for their type.
template <auto Get>
StateMember list_member(const char* name, int place) {
  return {name, place,
          [](const WorkspaceStore& s, std::string& out) {
            out += '[';
            bool first = true;
            for (const auto& item : (s.*Get)()) {
              if (!first) out += ',';
              first = false;
              write_item_json(out, item);
            }
            out += ']';
          },
          [](const WorkspaceStore& s, std::string_view id, std::string& out) -> std::optional<std::size_t> {
            const auto& list = (s.*Get)();
            for (std::size_t i = 0; i < list.size(); ++i) {
              if (list[i].id == id) {
                write_item_json(out, list[i]);
                return i;
              }
            }
            return std::nullopt;
          }};
}

// A record kind whose items live in one list of the store.
//   read:       the item of an opened row, or std::nullopt when the payload does not read
//   load_order: restores the list's order after a full load (null: row order)
//   place:      puts one item in, replacing the item with its id, keeping the
//               list's order (null: replace in place or append, then load_order)
template <class Item>
class ListKind final : public RecordKind {
 public:
  using Read = std::optional<Item> (*)(PayloadReader&, const Record&, std::string_view plaintext, bool checked);
  using Order = void (*)(std::vector<Item>&, const TextCollator&);
  using Place = void (*)(std::vector<Item>&, Item, const TextCollator&);

  ListKind(const char* kind, const char* member, std::vector<Item> WorkspaceStore::*list, Read read, Order load_order,
           Place place = nullptr)
      : kind_(kind), member_(member), list_(list), read_(read), load_order_(load_order), place_(place) {}

  std::string_view kind() const override { return kind_; }
  std::string_view member() const override { return member_; }

  bool apply(WorkspaceStore& s, const Record& row, std::string_view plaintext, bool checked) const override {
    auto item = read_(s.reader_, row, plaintext, checked);
    if (!item) return false;
    auto& list = s.*list_;
    if (place_) {
      place_(list, std::move(*item), s.collator_);
    } else {
      const auto it = std::find_if(list.begin(), list.end(), [&](const Item& x) { return x.id == item->id; });
      if (it != list.end()) {
        *it = std::move(*item);
      } else {
        list.push_back(std::move(*item));
      }
      if (load_order_) load_order_(list, s.collator_);
    }
    s.changed(member_, row.id);
    return true;
  }

  std::unique_ptr<KindLoad> start_load(WorkspaceStore& s) const override {
    return std::make_unique<Load>(*this, s);
  }

 private:
  class Load final : public KindLoad {
   public:
    Load(const ListKind& kind, WorkspaceStore& store) : kind_(kind), store_(store) {}
    void add(const Record& row, std::string_view plaintext) override {
      if (auto item = kind_.read_(store_.reader_, row, plaintext, false)) items_.push_back(std::move(*item));
    }
    void finish() override {
      if (kind_.load_order_) kind_.load_order_(items_, store_.collator_);
      store_.*kind_.list_ = std::move(items_);
    }

   private:
    const ListKind& kind_;
    WorkspaceStore& store_;
    std::vector<Item> items_;
  };

  const char* kind_;
  const char* member_;
  std::vector<Item> WorkspaceStore::*list_;
  Read read_;
  Order load_order_;
  Place place_;
};

}  // namespace wendrix
