// The answer to a page's call, whatever it called (a host command, a store
// operation, a setting): its result, or the failure text the page shows.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace wendrix {

struct CallOutcome {
  bool ok = true;
  nlohmann::ordered_json result;  // when ok; JSON null where nothing is answered
  std::string failure;            // when !ok
  // When !ok: the call was turned away before anything ran (an unknown name,
  // arguments of the wrong shape, a setting key that is not an interface
  // setting, a call after shutdown).
  bool refused = false;

  static CallOutcome success(nlohmann::ordered_json value) { return {true, std::move(value), {}, false}; }
  static CallOutcome failed(std::string text) { return {false, nullptr, std::move(text), false}; }
  static CallOutcome turned_away(std::string text) { return {false, nullptr, std::move(text), true}; }
};

// Receives a call's outcome; called exactly once.
using CallReply = std::function<void(CallOutcome)>;

}  // namespace wendrix
