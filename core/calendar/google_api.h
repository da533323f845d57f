// The application server's Google calendar calls: paths and the time-outs that
// differ from the client's default of 15000 ms. An id goes between a prefix and
// "/" (kGoogleCalendarsPrefix + id + "/"); the event query appends "?" with
// `time_min` and `time_max` to kGoogleEventsPrefix. Every call carries the
// session's token.
#pragma once

#include <chrono>
#include <string_view>

namespace wendrix {

// GET: the connected accounts with their calendars.
inline constexpr std::string_view kGoogleStatusPath = "/api/google/status/";
// POST: the address of Google's authorisation page for a new account.
inline constexpr std::string_view kGoogleConnectPath = "/api/google/connect/";
// POST: the server asks Google again; answers like the status call.
inline constexpr std::string_view kGoogleRefreshPath = "/api/google/refresh/";
// PATCH with `selected` (refresh time-out) or `color` (default time-out).
inline constexpr std::string_view kGoogleCalendarsPrefix = "/api/google/calendars/";
// DELETE: disconnects an account.
inline constexpr std::string_view kGoogleAccountsPrefix = "/api/google/accounts/";
// GET with the time range; PATCH and DELETE with an event id.
inline constexpr std::string_view kGoogleEventsPrefix = "/api/google/events/";

// The refresh and a calendar's selection wait for Google, through the server.
inline constexpr std::chrono::milliseconds kGoogleRefreshTimeout{60000};
inline constexpr std::chrono::milliseconds kGoogleSelectionTimeout{60000};

}  // namespace wendrix
