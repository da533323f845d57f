// Where `wendrix serve` listens: an address of its own in 127.0.0.0/8, new
// for each run.
//
// Browsers keep cookies per host, not per port: the access cookie of a page
// served from 127.0.0.1 would go to every other server on 127.0.0.1 that the
// browser visits. Served from an address no other program uses, the cookie
// only ever goes back to this server. Linux routes the whole 127.0.0.0/8 block
// to the loopback interface, so any address in it can be bound as it is.
#pragma once

#include <string>

namespace wendrix {

// A random address 127.A.B.C with A in 1..254, B in 0..255 and C in 1..254:
// clear of 127.0.0.0/24 and 127.0.1.0/24, where 127.0.0.1, resolvers
// (127.0.0.53) and the host name (127.0.1.1) live, and of the block's
// network and broadcast addresses. About 16 million choices.
std::string random_loopback_address();

// False when this system cannot bind `address` at all (it routes only
// 127.0.0.1 to loopback); true otherwise, including for other failures, which
// the real bind then reports.
bool loopback_address_usable(const std::string& address);

}  // namespace wendrix
