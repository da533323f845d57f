/*
 * Thin wrappers over POSIX reads and the atomic writer that turn failures into nullopt or a Status
 * carrying the system's message instead of throwing.
 */
#include "native/host/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/atomic_file.h"

namespace wendrix::host {
namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than treated as a failure or end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // EISDIR for a directory
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status make_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status::failure(ec.message());
  return Status::success();
}

Status write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  try {
    write_file_atomically(file, bytes);
  } catch (const std::system_error& e) {
    // Only the error code is kept, so the text is the generic category's message, independent of
    // the exception's own what().
    return Status::failure(system_text(e.code().value()));
  }
  return Status::success();
}

}  // namespace wendrix::host
