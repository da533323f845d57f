// Precompiled for the test programs that link the core (see
// cmake/precompiled_headers.cmake): the core's shared headers plus GoogleTest
// and cpp-httplib. Test programs compile at -O0, so they cannot reuse the
// library's precompiled header.
#pragma once

#include "core/core_pch.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <httplib.h>
