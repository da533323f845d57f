// A fake Google on loopback for the calendar bridge's tests: the OAuth token and
// revocation endpoints and the parts of the Calendar API v3 the bridge uses
// (calendars/primary, calendarList, events list with paging, patch, delete). It checks
// what the bridge sends (client credentials, redirect address, bearer tokens, query
// parameters) and records every request; failures can be queued per endpoint.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/google_api.h"

namespace wendrix::server::testing {

class FakeGoogle {
 public:
  // The endpoints failures can be queued for.
  enum class Endpoint { kToken, kRevoke, kPrimary, kCalendarList, kEvents, kPatch, kDelete };

  struct Seen {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;  // query and form fields
    std::string authorization;
    std::string body;
  };

  FakeGoogle();
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // A client configured against this fake; `redirect_url` is what the bridge must send.
  GoogleConfig config(const std::string& redirect_url = "http://127.0.0.1:9/api/google/callback/") const;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The code the next authorisation hands out; each is good once.
  std::string issue_code();
  // Every access token issued so far answers 401 from now on.
  void expire_access_tokens();
  // Forgets every refresh token (the user withdrew the grant at Google).
  void withdraw_grants();
  // After `skip` more requests to `endpoint` pass, the next one answers `status` with
  // `body` (bearer tokens are checked first).
  void fail_next(Endpoint endpoint, int status, std::string body = "{}", int skip = 0);

  void set_email(std::string email);
  void add_calendar(nlohmann::json entry);                     // a calendarList item
  void add_event(const std::string& calendar_id, nlohmann::json event);
  void set_page_size(std::size_t size);
  nlohmann::json event(const std::string& calendar_id, const std::string& event_id) const;

  std::vector<Seen> requests() const;
  std::vector<Seen> requests_to(const std::string& path_prefix) const;
  std::set<std::string> live_refresh_tokens() const;
  // Every token string the fake ever issued.
  std::vector<std::string> issued_tokens() const;

 private:
  bool take_failure(Endpoint endpoint, httplib::Response& res);
  bool authorised(const httplib::Request& req, httplib::Response& res);
  void record(const httplib::Request& req);
  std::string new_access_token();

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string email_ = "ann@example.com";
  std::vector<nlohmann::json> calendars_;
  std::map<std::string, std::vector<nlohmann::json>> events_;
  std::size_t page_size_ = 2;
  std::set<std::string> codes_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> access_tokens_;
  std::vector<std::string> issued_;
  struct Failure {
    int skip;
    int status;
    std::string body;
  };
  std::map<Endpoint, std::vector<Failure>> failures_;
  std::vector<Seen> seen_;
  int counter_ = 0;
};

}  // namespace wendrix::server::testing
