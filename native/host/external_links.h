// Opening links in the user's default browser, restricted to Google's
// account, Calendar and Meet pages (the calendar connection flow and event
// links).
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "native/host/host.h"

namespace wendrix::host {

// A URL is allowed only when it begins, byte for byte, with one of these.
// Nothing else in it is examined: the trailing slash ends the host, so
// "https://calendar.google.com.example/" and "https://calendar.google.com@x/"
// do not match.
inline constexpr std::array<std::string_view, 3> kExternalUrlPrefixes = {
    "https://accounts.google.com/",
    "https://calendar.google.com/",
    "https://meet.google.com/",
};

// The program that opens a URL in the default browser: xdg-open on the free
// desktops (a macOS platform would run "open").
inline constexpr std::string_view kUrlOpener = "xdg-open";

// The development server's demo calendar page (wendrix-server --dev without a
// Google client) is served at the server's own address followed by this.
inline constexpr std::string_view kDemoCalendarPage = "/api/google/demo/?";

// `demo_page_prefix`, when not empty, is allowed as well: the configured
// server's address followed by kDemoCalendarPage, in development builds only.
bool external_url_allowed(std::string_view url, std::string_view demo_page_prefix = {});

// What development builds (CMake option WENDRIX_DEV_DEMO_LINKS) pass as the
// demo page prefix: the configured server address and kDemoCalendarPage; ""
// in every other build.
std::string demo_page_prefix();

// Command open_external_url: "external URL is not allowed" before anything
// runs; otherwise starts `xdg-open URL` without a shell and answers once it
// has ended, without holding the main thread meanwhile: the system's text
// when it cannot be started, "failed to open external URL" when it exits
// with a non-zero status. `done` runs once, on the main thread (at once for a
// refused URL).
void open_external_url(Host& host, std::string_view url, std::function<void(Status)> done);

}  // namespace wendrix::host
