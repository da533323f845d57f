/*
 * Starts and tears down a private PostgreSQL server for the test program. The constructor finds
 * the binaries, picks a user to run them as, and gets the shared initdb template, building it if
 * absent. It then copies the template into a fresh temporary directory, spawns postgres on a unix
 * socket there, and polls until it answers. `stop` shuts the server down and deletes the
 * directory. `shared` keeps one instance per process behind a mutex and remembers a startup
 * failure, so later callers get the same error without a retry.
 */
#include "pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/pg_db.h"

namespace wendrix::server::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// When change is false the current user is kept and uid and gid are not used.
struct RunAs {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Only root needs a switch. The first existing user of postgres and nobody wins, and root with
// neither is an error, not a fallback.
RunAs unprivileged_user() {
  if (geteuid() != 0) return {};
  for (const char* name : {"postgres", "nobody"}) {
    if (const passwd* pw = getpwnam(name)) return {true, pw->pw_uid, pw->pw_gid};
  }
  throw std::runtime_error("running as root, and there is no user postgres or nobody to run PostgreSQL as");
}

fs::path find_bindir() {
  // An empty variable counts as unset. A set one must contain initdb, or this throws instead of
  // searching.
  if (const char* env = std::getenv("WENDRIX_PG_BINDIR"); env != nullptr && *env != '\0') {
    if (!fs::exists(fs::path(env) / "initdb")) {
      throw std::runtime_error(std::string("WENDRIX_PG_BINDIR=") + env + " holds no initdb");
    }
    return env;
  }
  std::optional<fs::path> best;
  int best_version = -1;
  std::error_code ec;
  // The error_code overload makes a missing /usr/lib/postgresql give an empty loop, which ends in
  // the not-found error below.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are considered: "16" qualifies, "common" does not. With 14 and 16 both
    // holding initdb and postgres, 16/bin is chosen.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!fs::exists(entry.path() / "bin" / "initdb") || !fs::exists(entry.path() / "bin" / "postgres")) continue;
    if (std::stoi(name) > best_version) {
      best_version = std::stoi(name);
      best = entry.path() / "bin";
    }
  }
  if (!best) {
    throw std::runtime_error(
        "PostgreSQL server binaries not found (no initdb and postgres in /usr/lib/postgresql/N/bin): "
        "install the postgresql package (scripts/install-deps.sh) or set WENDRIX_PG_BINDIR");
  }
  return *best;
}

void chown_tree(const fs::path& root, const RunAs& user) {
  if (!user.change) return;
  // lchown changes symlinks themselves, not their targets. The root is changed first, then every
  // entry below it when it is a directory.
  if (lchown(root.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("cannot chown " + root.string());
  if (!fs::is_directory(root)) return;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (lchown(entry.path().c_str(), user.uid, user.gid) != 0) {
      throw std::runtime_error("cannot chown " + entry.path().string());
    }
  }
}

// Starts `args` as `user`, standard output and error appended to `log`.
pid_t spawn(const std::vector<std::string>& args, const RunAs& user, const fs::path& log) {
  // execv needs mutable char pointers, so args is copied into text. text must outlive execv and is
  // not resized once argv points into it.
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Close-on-exec keeps these descriptors out of the executed program, except where dup2 puts
  // copies on 0 to 2.
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open " + log.string());
  // Recorded before fork so the child can tell that the parent died before the death signal was
  // armed.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The groups are dropped and the gid is set before setuid, because after setuid the process
    // could no longer change them. Exit 126 marks a failed switch.
    if (user.change && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) _exit(126);
    // Set after the user change, which clears it: the server dies with the test program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that exited between fork and prctl would never trigger the signal, so the child
    // quits instead.
    if (getppid() != parent) _exit(127);
    dup2(null_fd, STDIN_FILENO);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails.
    _exit(127);
  }
  close(log_fd);
  close(null_fd);
  return pid;
}

// The exit status, or nullopt when it did not end in time (it is then killed).
std::optional<int> wait_exit(pid_t pid, seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A death by signal maps to 128 plus the signal number; for example, SIGKILL (9) gives 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Past the deadline the process is killed and reaped, so no zombie is left.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

std::string log_tail(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  // Keeps the last 3000 characters so exception messages stay bounded. A missing log gives an
  // empty string.
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

// A data directory made by initdb, shared by the test programs of this build tree; made
// once, atomically (built aside, then renamed into place).
fs::path template_data(const fs::path& bindir, const RunAs& user) {
  // Keyed by the version directory: bindir /usr/lib/postgresql/16/bin gives a template named 16,
  // so each server version gets its own template. PG_VERSION marks a finished data directory.
  const fs::path done = fs::path(WENDRIX_PG_TEMPLATE_DIR) / bindir.parent_path().filename();
  if (fs::exists(done / "data" / "PG_VERSION")) return done / "data";
  fs::create_directories(done.parent_path());
  // The pid suffix keeps concurrent programs building in separate directories.
  const fs::path building = done.string() + ".building-" + std::to_string(getpid());
  fs::remove_all(building);
  fs::create_directory(building);
  fs::permissions(building, fs::perms::owner_all);
  chown_tree(building, user);
  const fs::path log = building / "initdb.log";
  // The superuser wendrix with trust authentication matches admin_conninfo and url. --no-sync
  // skips flushing, since the template is only copied.
  const pid_t pid = spawn({(bindir / "initdb").string(), "-D", (building / "data").string(), "-U", "wendrix",
                           "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                          user, log);
  const std::optional<int> status = wait_exit(pid, seconds(300));
  // A nullopt status (time-out) also compares unequal to 0, so both cases land here.
  if (status != 0) {
    const std::string why = log_tail(log);
    fs::remove_all(building);
    throw std::runtime_error("initdb failed" + (status ? " (exit status " + std::to_string(*status) + ")" : " (time-out)") +
                             ": " + why);
  }
  std::error_code ec;
  // Renaming is what publishes the template. Readers look only under done, so they never see a
  // half-built tree.
  fs::rename(building, done, ec);
  if (ec) fs::remove_all(building);  // another test program finished first
  return done / "data";
}

std::string admin_conninfo(const fs::path& dir) {
  // A host that is a directory path makes libpq connect through the socket in that directory.
  // connect_timeout bounds each ping.
  return "host=" + dir.string() + " dbname=postgres user=wendrix connect_timeout=5";
}

}  // namespace

// The static locals live until program exit, so the destructor stops the server then.
PgCluster& PgCluster::shared() {
  static std::mutex mutex;
  static std::unique_ptr<PgCluster> cluster;
  static std::string failure;
  std::lock_guard lock(mutex);
  if (cluster) return *cluster;
  // After one failure, each later call rethrows the same message at once, without trying to start
  // again.
  if (!failure.empty()) throw std::runtime_error(failure);
  try {
    // If the constructor throws, cluster stays null and only the message is kept.
    cluster.reset(new PgCluster());
  } catch (const std::exception& e) {
    failure = std::string("the PostgreSQL test cluster cannot start: ") + e.what();
    throw std::runtime_error(failure);
  }
  return *cluster;
}

PgCluster::PgCluster() {
  const fs::path bindir = find_bindir();
  const RunAs user = unprivileged_user();
  const fs::path source = template_data(bindir, user);

  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created path.
  std::string pattern = (fs::temp_directory_path() / "wendrix-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  data_dir_ = dir_ / "data";
  try {
    fs::copy(source, data_dir_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::permissions(data_dir_, fs::perms::owner_all);
    chown_tree(dir_, user);
    const fs::path log = dir_ / "postgres.log";
    // The empty listen_addresses turns TCP off and -k puts the socket in dir_. The three
    // durability settings are turned off for speed on disposable data.
    postgres_ = spawn({(bindir / "postgres").string(), "-D", data_dir_.string(), "-k", dir_.string(), "-c",
                       "listen_addresses=", "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                       "synchronous_commit=off", "-c", "max_connections=200"},
                      user, log);
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    const std::string conninfo = admin_conninfo(dir_);
    // The loop ends in one of three ways: the ping succeeds, the child has exited, or 60 seconds
    // pass.
    while (PQping(conninfo.c_str()) != PQPING_OK) {
      int status = 0;
      if (waitpid(postgres_, &status, WNOHANG) == postgres_) {
        // The child was already reaped, so the pid is cleared to keep stop from signalling it.
        postgres_ = -1;
        throw std::runtime_error("postgres exited: " + log_tail(log));
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("postgres did not answer in 60 s: " + log_tail(log));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (...) {
    // A throwing constructor gets no destructor call, so stop runs here to end any started server
    // and remove the temporary directory.
    stop();
    throw;
  }
}

PgCluster::~PgCluster() { stop(); }

void PgCluster::stop() {
  if (postgres_ > 0) {
    kill(postgres_, SIGINT);  // fast shutdown: ends sessions, no waiting for clients
    wait_exit(postgres_, seconds(30));  // killed when it takes longer
    postgres_ = -1;
  }
  std::error_code ignored;
  // Removal errors are ignored, because this also runs from the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string PgCluster::create_database() {
  // Names come from a per-process counter (test_1, test_2, …), which need no quoting in the SQL.
  const std::string name = "test_" + std::to_string(++databases_);
  PgConnection admin(admin_conninfo(dir_));
  admin.exec_script(("CREATE DATABASE " + name).c_str());
  return name;
}

std::string PgCluster::url(const std::string& name, const std::string& userinfo) const {
  return "postgresql://" + userinfo + "@/" + name + "?host=" + dir_.string();
}

}  // namespace wendrix::server::testing
