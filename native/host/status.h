// Success or a failure's text, the one outcome type of the desktop host.
//
// Host failures are plain texts shown to a page or on standard error, so a
// failure carries nothing but its text. Both types are [[nodiscard]]: where
// an outcome is deliberately dropped (fire-and-forget steps such as event
// emission), the caller says so with a cast to void.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace wendrix::host {

class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string text) {
    Status s;
    s.failure_ = std::move(text);
    return s;
  }

  bool ok() const { return !failure_.has_value(); }
  // REQUIRES: !ok().
  const std::string& failure_text() const { return *failure_; }

 private:
  std::optional<std::string> failure_;
};

// A value, or a failure's text.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  static Result failure(std::string text) { return Result(Failed{std::move(text)}); }

  bool ok() const { return outcome_.index() == 0; }
  // REQUIRES: ok().
  const T& value() const { return std::get<0>(outcome_); }
  // REQUIRES: !ok().
  const std::string& failure_text() const { return std::get<1>(outcome_).text; }

 private:
  struct Failed {
    std::string text;
  };
  explicit Result(Failed f) : outcome_(std::in_place_index<1>, std::move(f)) {}
  std::variant<T, Failed> outcome_;
};

}  // namespace wendrix::host
