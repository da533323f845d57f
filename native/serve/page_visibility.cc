/*
 * Counts open event streams per page id under one mutex. An entry lives from its first
 * stream_opened until stream_closed brings its count to zero, and it holds the page's latest
 * visibility.
 */
#include "native/serve/page_visibility.h"

namespace wendrix {
namespace {

bool usable(const std::string& page) { return !page.empty() && page.size() <= PageVisibility::kMaxPageIdLength; }

}  // namespace

void PageVisibility::stream_opened(const std::string& page, bool visible) {
  if (!usable(page)) return;
  std::lock_guard lock(mutex_);
  // A second stream from the same page adds to the count, and its flag replaces the earlier one.
  Page& p = pages_[page];
  ++p.streams;
  p.visible = visible;
}

void PageVisibility::stream_closed(const std::string& page) {
  std::lock_guard lock(mutex_);
  const auto it = pages_.find(page);
  if (it == pages_.end()) return;
  if (--it->second.streams <= 0) pages_.erase(it);
}

void PageVisibility::reported(const std::string& page, bool visible) {
  std::lock_guard lock(mutex_);
  if (const auto it = pages_.find(page); it != pages_.end()) it->second.visible = visible;
}

bool PageVisibility::any_shown() const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, page] : pages_) {
    if (page.visible) return true;
  }
  return false;
}

}  // namespace wendrix
