/*
 * Decides whether a page may open a URL and, if so, hands it to the system opener without
 * blocking; the allow check runs first so a refused URL never starts a program, and `done` gets
 * exactly one Status either way.
 */
#include "native/host/external_links.h"

#include <string>
#include <vector>

#include "core/api_client.h"

#ifndef WENDRIX_DEV_DEMO_LINKS
#define WENDRIX_DEV_DEMO_LINKS 0
#endif

namespace wendrix::host {

bool external_url_allowed(std::string_view url, std::string_view demo_page_prefix) {
  for (const auto prefix : kExternalUrlPrefixes) {
    if (url.starts_with(prefix)) return true;
  }
  return !demo_page_prefix.empty() && url.starts_with(demo_page_prefix);
}

std::string demo_page_prefix() {
  // With the macro at 0 the prefix is empty, and external_url_allowed then ignores it.
  if (!WENDRIX_DEV_DEMO_LINKS) return "";
  return server_base_url() + std::string(kDemoCalendarPage);
}

void open_external_url(Host& host, std::string_view url, std::function<void(Status)> done) {
  if (!external_url_allowed(url, demo_page_prefix())) return done(Status::failure("external URL is not allowed"));
  host.platform.run_program({std::string(kUrlOpener), std::string(url)}, [done = std::move(done)](Result<int> exit) {
    if (!exit.ok()) return done(Status::failure(exit.failure_text()));
    done(exit.value() == 0 ? Status::success() : Status::failure("failed to open external URL"));
  });
}

}  // namespace wendrix::host
