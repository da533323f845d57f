// What the desktop host's pages post, routed to where it is answered:
//   wendrixHost      {command, args}      the host's command table, on the main thread
//   wendrixStore     {op, args}           a store operation, through the store runtime
//                    {subscribe, surface} start state events for the window of
//                                         `surface` ("notch", "quick-task", none:
//                                         "main"); answered with the snapshot,
//                                         whose left-out members follow as changes
//   wendrixSettings  {}                   every interface setting
//                    {key, value}         store one setting
// Answers always come back on the main thread. A message of the wrong shape
// is refused with a text that says what was expected.
//
// Store events reach only the windows whose page subscribed, in the order the
// store produced them; a window starting a new page is unsubscribed until it
// subscribes again. A page that subscribes again keeps receiving its changes
// without a gap: the old subscription hands over to the new one at the new
// snapshot, so none is lost or doubled.
//
// Thread contract: main thread. REQUIRES: the runtime shuts down before the
// platform goes, and outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native/host/host.h"
#include "native/pages/store_runtime.h"
#include "native/platform/page_reply.h"

namespace wendrix::desktop {

class PageChannels {
 public:
  // `deliver(label, message_json)` hands a store event (a JSON object as
  // text) to that window's page; main thread.
  using Deliver = std::function<void(std::string_view label, const std::string& message_json)>;

  PageChannels(StoreRuntime& runtime, host::Host& host, Deliver deliver);
  // Ends every window's subscription.
  ~PageChannels();
  PageChannels(const PageChannels&) = delete;
  PageChannels& operator=(const PageChannels&) = delete;

  void on_message(std::string_view channel, nlohmann::json message, platform::PageReply reply);
  void on_page_loading(std::string_view label);

 private:
  struct Windows;
  void on_store_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply);
  void on_settings_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply);
  void subscribe(const std::string& label, std::shared_ptr<platform::PageReply> reply);
  // Answers `reply` with `outcome` on the main thread.
  CallReply answer_on_main(std::shared_ptr<platform::PageReply> reply);

  StoreRuntime& runtime_;
  host::Host& host_;
  // Shared with the work handed to the main thread, which may run after this
  // object has gone.
  std::shared_ptr<Windows> windows_;
};

}  // namespace wendrix::desktop
