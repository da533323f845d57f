/*
 * Implements the atomic write and the lock with POSIX calls. A temporary file made by mkostemp in
 * the target's directory receives the content and its mode, and is flushed and closed. It is then
 * renamed over the target, or hard-linked to it when replacing is off, and the directory is
 * flushed last. Every failure after the temporary exists removes it before throwing. FileLock
 * opens or creates `<target>.lock` and holds flock on it until the object is destroyed.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "core/owned_fd.h"

namespace wendrix {
namespace {

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

// Makes a rename or link in `dir` durable. Best effort: the file's own data is
// already flushed, and some file systems refuse to flush a directory.
void sync_dir(const std::filesystem::path& dir) {
  // An empty parent path means the target was a bare name in the working directory, so "." is
  // opened.
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// The permission bits `target` should get.
mode_t mode_for(const std::filesystem::path& target, const AtomicWriteOptions& options) {
  if (!options.keep_mode) return options.mode;
  struct stat st {};
  // Only the permission, setuid, setgid and sticky bits are copied; a target that cannot be
  // stat'ed, such as one that does not exist yet, takes options.mode.
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  return options.mode;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           const AtomicWriteOptions& options) {
  const auto dir = target.parent_path();
  // For target "a/b.json" the template is "a/.b.json.XXXXXX", and mkostemp replaces the X's in
  // place; staying in the target's directory keeps rename and link within one file system.
  std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // created 0600: nobody else reads it meanwhile
  if (fd.get() < 0) fail(errno, "Cannot write " + target.string());
  const std::filesystem::path temp(name);
  auto give_up = [&](int err, const std::string& what) {
    ::unlink(temp.c_str());
    fail(err, what);
  };
  if (::fchmod(fd.get(), mode_for(target, options)) != 0) give_up(errno, "Cannot set the mode of " + target.string());
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes at `done`; EINTR retries the same
  // chunk.
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      give_up(errno, "Cannot write " + target.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) give_up(errno, "Cannot flush " + target.string());
  // close can report a deferred write error, so it is checked before the file is published.
  if (fd.close() != 0) give_up(errno, "Cannot write " + target.string());

  if (options.replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) give_up(errno, "Cannot replace " + target.string());
  } else {
    // link() never replaces an existing file, unlike rename().
    const int rc = ::link(temp.c_str(), target.c_str());
    // errno is saved here because the unlink below may overwrite it.
    const int err = errno;
    ::unlink(temp.c_str());
    if (rc != 0) {
      // The target already existed; the temporary is gone and nothing changed.
      if (err == EEXIST) return false;
      fail(err, "Cannot create " + target.string());
    }
  }
  sync_dir(dir);
  return true;
}

FileLock::FileLock(const std::filesystem::path& target) {
  const std::string path = target.string() + ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail(errno, "Cannot open " + path);
  // A throwing constructor never runs the destructor, so the descriptor is closed here before the
  // error is thrown.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd_);
    fail(err, "Cannot lock " + path);
  }
}

FileLock::~FileLock() { ::close(fd_); }  // closing releases the lock

}  // namespace wendrix
