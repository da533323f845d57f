#include "native/host/external_links.h"

#include <string>
#include <vector>

namespace wendrix::host {

bool external_url_allowed(std::string_view url) {
  for (const auto prefix : kExternalUrlPrefixes) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

void open_external_url(Host& host, std::string_view url, std::function<void(Status)> done) {
  if (!external_url_allowed(url)) return done(Status::failure("external URL is not allowed"));
  host.platform.run_program({std::string(kUrlOpener), std::string(url)}, [done = std::move(done)](Result<int> exit) {
    if (!exit.ok()) return done(Status::failure(exit.failure_text()));
    done(exit.value() == 0 ? Status::success() : Status::failure("failed to open external URL"));
  });
}

}  // namespace wendrix::host
