#pragma once
// Decisions taken from a path's text alone: which files are videos, which are hidden or temporary,
// the de-duplication key of one file version, and the name and title sent to the backend. Pure
// functions; path bytes that are not UTF-8 are read with U+FFFD in their place.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorv_vantora::watcher {

bool is_video(const std::filesystem::path& path);
bool is_hidden_or_underscore(const std::filesystem::path& path);
// The same on the path's bytes, for the pass over a large tree.
bool is_video(std::string_view path);
bool is_hidden_or_underscore(std::string_view path);
std::string file_key(const std::filesystem::path& path, uint64_t size, int64_t mtime_ms);
std::string file_key(std::string_view path, uint64_t size, int64_t mtime_ms);
std::string filename_of(const std::filesystem::path& path);
std::string title_for(const std::filesystem::path& path);

}  // namespace qorv_vantora::watcher
