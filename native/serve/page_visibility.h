// Which of the pages that `wendrix serve` feeds are on screen, for the sync
// tick, which does nothing while no page is shown.
//
// A page names itself with an id of its own when it opens its event stream
// (GET /api/events?page=ID&visible=1) and reports each change of its Page
// Visibility state (POST /api/visibility). A page counts only while one of its
// streams is open: a closed or crashed tab stops counting when its stream
// ends. Streams opened without an id (scripts) never count as shown.
//
// Thread-safe: HTTP handler threads call it. Memory is bounded by the open
// streams: reports about pages without one are ignored.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace wendrix {

class PageVisibility {
 public:
  // Longer ids are not a page's (ignored).
  static constexpr std::size_t kMaxPageIdLength = 64;

  void stream_opened(const std::string& page, bool visible);
  void stream_closed(const std::string& page);
  void reported(const std::string& page, bool visible);
  // At least one page with an open stream is shown.
  bool any_shown() const;

 private:
  struct Page {
    int streams = 0;
    bool visible = false;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
};

}  // namespace wendrix
