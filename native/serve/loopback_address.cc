/*
 * Picks a random 127.x.y.z address and checks whether this system can bind it, by binding a
 * throwaway socket to port 0.
 */
#include "native/serve/loopback_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/random_id.h"

namespace wendrix {

std::string random_loopback_address() {
  const auto bytes = random_bytes(3);
  // A byte 0..255 taken modulo 254 plus one lands in 1..254, so 0 and 255 are never chosen for
  // this octet or the last.
  const int a = 1 + bytes[0] % 254;
  const int b = bytes[1];
  const int c = 1 + bytes[2] % 254;
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

bool loopback_address_usable(const std::string& address) {
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = 0;
  if (inet_pton(AF_INET, address.c_str(), &probe.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool unavailable = bind(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0 && errno == EADDRNOTAVAIL;
  close(fd);
  return !unavailable;
}

}  // namespace wendrix
