// An error answered to the client: an HTTP status and the text of the body's "detail".
// Services throw it; the HTTP layer turns it into {"detail": ...} with that status.
#pragma once

#include <stdexcept>
#include <string>

namespace wendrix::server {

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  int status() const { return status_; }
  std::string detail() const { return what(); }

 private:
  int status_;
};

}  // namespace wendrix::server
