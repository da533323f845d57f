// Atomic whole-file writes and the settings file's read-modify-write under a
// lock, on real files, with real concurrent processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/settings_file.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

namespace fs = std::filesystem;

// Binary mode, so the bytes are compared exactly as written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask keeps the permission and special bits and drops the file-type bits. A failed `stat` is
// reported, and the zeroed struct then yields 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Entries of `dir` other than `keep`.
std::vector<std::string> others(const fs::path& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(AtomicFile, WritesReplacesAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto file = dir.path() / "settings.json";
  EXPECT_TRUE(write_file_atomically(file, "first"));
  EXPECT_EQ(slurp(file), "first");
  // The third write is shorter than the second, so reading "3" shows no tail of the longer content
  // remains.
  EXPECT_TRUE(write_file_atomically(file, "second, longer than the first"));
  EXPECT_TRUE(write_file_atomically(file, "3"));
  EXPECT_EQ(slurp(file), "3");
  EXPECT_TRUE(others(dir.path(), "settings.json").empty());
}

TEST(AtomicFile, ModesOfNewAndExistingFiles) {
  testing::TempDir dir;
  const struct {
    const char* name;
    mode_t existing;  // 0: no file yet
    AtomicWriteOptions options;
    mode_t expected;
  } cases[] = {
      {"new file gets the given mode", 0, {.mode = 0640}, 0640},
      {"an existing file keeps its mode", 0604, {.mode = 0600}, 0604},
      {"a secret is always private", 0644, {.mode = 0600, .keep_mode = false}, 0600},
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / c.name;
    if (c.existing != 0) {
      std::ofstream(file) << "old";
      // Set explicitly because the mode `ofstream` creates depends on the umask.
      fs::permissions(file, static_cast<fs::perms>(c.existing));
    }
    write_file_atomically(file, "new", c.options);
    EXPECT_EQ(mode_of(file), c.expected) << c.name;
    EXPECT_EQ(slurp(file), "new") << c.name;
  }
}

TEST(AtomicFile, CreateOnlyNeverReplaces) {
  testing::TempDir dir;
  const auto file = dir.path() / "marker";
  EXPECT_TRUE(write_file_atomically(file, "file\n", {.replace = false}));
  // With `replace` false, an existing target is left as it is and the call returns false; no
  // temporary file remains either.
  EXPECT_FALSE(write_file_atomically(file, "secret-service\n", {.replace = false}));
  EXPECT_EQ(slurp(file), "file\n");
  EXPECT_TRUE(others(dir.path(), "marker").empty());
}

TEST(AtomicFile, FailuresCarryTheSystemsReasonAndTheFile) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "a directory");
  const struct {
    fs::path target;
    std::errc error;
  } cases[] = {
      {dir.path() / "missing" / "file", std::errc::no_such_file_or_directory},
      {dir.path() / "a directory", std::errc::is_a_directory},
  };
  // Each failure is a `std::system_error` whose code is the system's reason and whose message
  // names the target path.
  for (const auto& c : cases) {
    try {
      write_file_atomically(c.target, "x");
      ADD_FAILURE() << c.target;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(c.error)) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.target.string()), std::string::npos) << e.what();
    }
  }
  // A target that is a directory is left in place.
  EXPECT_TRUE(fs::is_directory(dir.path() / "a directory"));
}

// Two processes set different keys of one settings file many times at once
// while a third reads it: every read parses, and no update is lost.
TEST(SettingsFileProcesses, ConcurrentUpdatesOfDifferentKeysAreAllKept) {
  testing::TempDir dir;
  const auto file = dir.path() / "config" / "settings.json";
  // Each writer makes 2 × 150 = 300 `set` calls.
  constexpr int kUpdates = 150;
  std::vector<pid_t> writers;
  for (const char* who : {"a", "b"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child writes and leaves with `_exit`, so the test framework state it copied from the
    // parent does not run its exit handlers. The count is capped at 250 because an exit status
    // holds only 0–255, and 255 marks a child that did not exit normally.
    if (pid == 0) {
      int failures = 0;
      SettingsFile settings(file);
      for (int i = 0; i < kUpdates; ++i) {
        try {
          settings.set(std::string("wendrix.") + who + "." + std::to_string(i), std::to_string(i));
          settings.set(std::string("wendrix.") + who + ".last", std::to_string(i));
        } catch (const std::exception&) {
          ++failures;
        }
      }
      _exit(failures > 250 ? 250 : failures);
    }
    writers.push_back(pid);
  }
  SettingsFile reader(file);
  int unreadable = 0;
  int reads = 0;
  std::vector<int> statuses(writers.size(), -1);
  // The parent keeps reading until both children are reaped; WNOHANG lets reads go on while the
  // writers run.
  for (std::size_t done = 0; done < writers.size();) {
    try {
      reader.all();
    } catch (const std::exception&) {
      ++unreadable;
    }
    ++reads;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      int status = 0;
      if (statuses[i] == -1 && waitpid(writers[i], &status, WNOHANG) == writers[i]) {
        statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        ++done;
      }
    }
  }
  for (int status : statuses) EXPECT_EQ(status, 0) << "updates that failed in one writer";
  EXPECT_EQ(unreadable, 0) << "of " << reads << " reads";
  const auto values = reader.all();
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < kUpdates; ++i) {
      EXPECT_EQ(values.count(std::string("wendrix.") + who + "." + std::to_string(i)), 1u) << who << i;
    }
    EXPECT_EQ(values.at(std::string("wendrix.") + who + ".last"), std::to_string(kUpdates - 1));
  }
  // The total is 2 × 150 numbered keys plus two ".last" keys, 302 in all, so nothing else is in
  // the file.
  EXPECT_EQ(values.size(), 2u * kUpdates + 2);
}

}  // namespace
}  // namespace wendrix
