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

Status open_external_url(Host& host, std::string_view url) {
  if (!external_url_allowed(url)) return Status::failure("external URL is not allowed");
  const auto exit = host.platform.run_program({std::string(kUrlOpener), std::string(url)});
  if (!exit.ok()) return Status::failure(exit.failure_text());
  if (exit.value() != 0) return Status::failure("failed to open external URL");
  return Status::success();
}

}  // namespace wendrix::host
