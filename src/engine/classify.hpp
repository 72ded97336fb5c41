#pragma once
// Decisions taken from a path's text alone: which files are videos, which are hidden or temporary,
// the de-duplication key of one file version, and the name and title sent to the backend. Pure
// functions; path bytes that are not UTF-8 are read with U+FFFD in their place.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorv_vantora::watcher {

// On the path's bytes; a std::filesystem::path is taken as its native text (below).
bool is_video(std::string_view path);
bool is_hidden_or_underscore(std::string_view path);
std::string file_key(std::string_view path, uint64_t size, int64_t mtime_ms);
std::string filename_of(const std::filesystem::path& path);
std::string title_for(const std::filesystem::path& path);

// Exactly std::filesystem::path, so that texts and literals do not find two equal matches.
template <std::same_as<std::filesystem::path> P>
bool is_video(const P& path) {
  return is_video(std::string_view(path.native()));
}
template <std::same_as<std::filesystem::path> P>
bool is_hidden_or_underscore(const P& path) {
  return is_hidden_or_underscore(std::string_view(path.native()));
}
template <std::same_as<std::filesystem::path> P>
std::string file_key(const P& path, uint64_t size, int64_t mtime_ms) {
  return file_key(std::string_view(path.native()), size, mtime_ms);
}

}  // namespace qorv_vantora::watcher
