// Precompiled for the server's test program (see
// cmake/precompiled_headers.cmake): the standard and third-party headers most
// of its sources include.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
