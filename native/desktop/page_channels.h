// What the desktop host's pages post, routed to where it is answered:
//   wendrixHost      {command, args}      the host's command table, on the main thread
//   wendrixStore     {op, args}           a store operation, on the store's loop
//                    {subscribe, surface} start state events for the window of
//                                         `surface` ("notch", "quick-task", none:
//                                         "main"); answered with the snapshot
//   wendrixSettings  {}                   every interface setting
//                    {key, value}         store one setting
// Answers always come back on the main thread. A message of the wrong shape
// is refused with a text that says what was expected.
//
// Store events reach only the windows whose page subscribed, in the order the
// store produced them; a window starting a new page is unsubscribed until it
// subscribes again. A subscription's snapshot and the changes after it are
// taken on the store's loop in one step, so none is lost or doubled.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/state_events.h"
#include "core/workspace_files.h"
#include "native/host/host.h"
#include "native/platform/page_reply.h"

namespace wendrix::desktop {

class PageChannels {
 public:
  // `deliver(label, message_json)` hands a store event (a JSON object as
  // text) to that window's page; main thread.
  using Deliver = std::function<void(std::string_view label, const std::string& message_json)>;

  // Installs the store's change listener; on the main thread while the store's
  // loop is not yet running.
  PageChannels(OpenWorkspace& workspace, host::Host& host, Deliver deliver);
  // Removes the listener; call on the store's loop or once it has stopped.
  void detach();

  void on_message(std::string_view channel, nlohmann::json message, platform::PageReply reply);
  void on_page_loading(std::string_view label);

 private:
  void on_store_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply);
  void on_settings_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply);
  // Runs `answer` on the main thread (dropped when the loop has ended).
  void to_main(std::function<void()> answer);

  OpenWorkspace& workspace_;
  host::Host& host_;
  Deliver deliver_;
  StateEvents state_events_;         // store loop only
  std::set<std::string, std::less<>> subscribed_;  // main thread only
  std::map<std::string, std::uint64_t> page_loads_;  // pages started per window; main thread only
};

}  // namespace wendrix::desktop
