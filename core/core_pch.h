// The standard and third-party headers most core sources include, precompiled
// into the test programs through core/tests/test_pch.h (see
// cmake/precompiled_headers.cmake). Project headers stay out, so editing one
// never rebuilds a precompiled header. The library itself compiles without one:
// with it GCC 12 reports a false -Warray-bounds in core/local_database.cc.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <simdjson.h>
