#pragma once
// Whole-file reads and crash-safe whole-file replacement. Error texts are the operating system's.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qorv_vantora::file_io {

// The operating system's text for an errno value, with its number: "No such file or directory (os
// error 2)". The number lets callers recognise a kind of failure from the text alone.
std::string os_error_text(int err);

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes data to `temp`, flushes it to stable storage, renames it over `target` and flushes the
// directory, so that after a crash `target` holds either the old or the new content, whole. On
// failure the temporary file is removed where possible and `target` is untouched.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view data);

}  // namespace qorv_vantora::file_io
