/*
 * Tests SingleInstance in a private temporary directory. The first claim succeeds and listens.
 * Each later claim returns null and makes the first instance run its reopen callback once,
 * delivered through the main loop. Further tests check three cases: a directory open to others is
 * refused with nothing created, a stale socket and lock file do not block a claim, and malformed
 * raw requests are ignored.
 */
#include "native/platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "native/platform/tests/iterate_until.h"

namespace wendrix::platform {
namespace {

namespace fs = std::filesystem;

// A Unix stream connection to `path`, or -1.
int connect_to(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size − 1 bytes leaves the zeroed last byte as the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // If socket() fails, fd is −1 and is returned as is. If connect fails, the socket is closed
  // first.
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wendrix-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    dir = pattern;
    // Mode 0700 makes the directory private, which claim requires; the 0755 test shows a wider
    // mode is refused.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0) << std::strerror(errno);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The first claim, listening and counting reopen requests.
  std::unique_ptr<SingleInstance> claim_first() {
    auto first = SingleInstance::claim(dir);
    // listen runs only on a successful claim. Each reopen request bumps the fixture's counter.
    if (first) first->listen([this] { ++reopens; });
    return first;
  }

  fs::path dir;
  int reopens = 0;
};

TEST_F(SingleInstanceTest, ASecondClaimAsksTheFirstToReopenOnTheMainLoop) {
  auto first = claim_first();
  ASSERT_NE(first, nullptr);

  EXPECT_EQ(SingleInstance::claim(dir), nullptr);
  EXPECT_EQ(reopens, 0);  // delivered by the loop, not during the claim
  EXPECT_TRUE(iterate_until([&] { return reopens == 1; }));

  EXPECT_EQ(SingleInstance::claim(dir), nullptr);
  EXPECT_TRUE(iterate_until([&] { return reopens == 2; }));
}

TEST_F(SingleInstanceTest, AClaimAfterTheFirstIsDestroyedSucceeds) {
  // The returned pointer is a temporary, so that instance is destroyed at the end of this
  // statement, releasing its claim.
  ASSERT_NE(claim_first(), nullptr);  // destroyed at once
  auto next = claim_first();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(SingleInstance::claim(dir), nullptr);
  EXPECT_TRUE(iterate_until([&] { return reopens == 1; }));
}

TEST_F(SingleInstanceTest, ADirectoryOpenToOthersIsRefused) {
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  try {
    SingleInstance::claim(dir);
    FAIL() << "claimed in an open directory";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is not a private directory"), std::string::npos) << e.what();
  }
  // A refused claim leaves no socket or lock file behind.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceDoesNotStopANewOne) {
  // What a killed instance leaves: a bound socket file nobody listens on, and
  // an unlocked lock file.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (dir / "instance.sock").c_str(), sizeof(address.sun_path) - 1);
  const int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  close(dead);
  // The lock file exists, but nothing holds a lock on it.
  close(open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600));

  auto first = claim_first();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SingleInstance::claim(dir), nullptr);
  EXPECT_TRUE(iterate_until([&] { return reopens == 1; }));
}

TEST_F(SingleInstanceTest, ARequestOtherThanReopenIsIgnored) {
  auto first = claim_first();
  ASSERT_NE(first, nullptr);
  const std::string requests[] = {
      "", "reopen", "REOPEN\n", "reopen\nreopen\n", "show\n", "reopen\n" + std::string(20, 'x')};
  for (const std::string& request : requests) {
    const int fd = connect_to(dir / "instance.sock");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    close(fd);
  }
  // Requests are served in order, so once this one arrives the others were read.
  EXPECT_EQ(SingleInstance::claim(dir), nullptr);
  EXPECT_TRUE(iterate_until([&] { return reopens >= 1; }));
  // Exactly one reopen, from the second claim, shows that all six raw requests were ignored.
  EXPECT_EQ(reopens, 1);
}

}  // namespace
}  // namespace wendrix::platform
