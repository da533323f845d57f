// Whole-file replacement that other processes can never see half done, and a
// lock for read-modify-write cycles on such files. Every small file the client
// writes (credentials, settings, the shortcut action) goes through here.
//
// A write goes to a new file with a unique name in the target's directory, is
// flushed, renamed over the target and the directory flushed: a reader (or a
// crash) sees the old content or the new, whole. Two writers never share a
// temporary file, so the last rename wins with a complete file. That alone
// loses updates when both read, change and write the same file: such callers
// hold a FileLock around the whole cycle.
//
// Failures throw std::system_error whose code is the operating system's and
// whose text names the file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace wendrix {

struct AtomicWriteOptions {
  mode_t mode = 0644;         // permission bits of a file that does not exist yet
  bool keep_mode = true;      // a file that exists keeps its permission bits (false: `mode` always)
  bool replace = true;        // false: create only; an existing file is left as it is
};

// Writes `content` as the whole of `target`. Returns false only when
// `replace` is false and the target already exists (nothing is written then).
bool write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           const AtomicWriteOptions& options = {});

// An exclusive advisory lock (flock) on the file `<target>.lock` beside
// `target`, held while the object lives. Blocks until it is free; every
// process that changes `target` by read-modify-write takes it first.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& target);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace wendrix
