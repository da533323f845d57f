// Whole-file reads and writes with the operating system's own error texts,
// for the host's small configuration files. The real file system serves both
// the application and the tests (in temporary directories).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/host/status.h"

namespace wendrix::host {

// The file's bytes; nullopt when it is missing or cannot be read (a
// directory, no permission).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Creates `dir` with every missing parent. The system's text on failure
// ("Not a directory").
Status make_directories(const std::filesystem::path& dir);

// Replaces the file's content with `bytes` atomically (readers see the old or
// the new content, whole), creating the file (0644) when missing; an existing
// file keeps its mode. The system's text on failure ("Is a directory",
// "Permission denied").
Status write_whole_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace wendrix::host
