#include "engine/classify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace qorv_vantora::watcher {
namespace {

// The path's components as raw bytes: "/" for the root, then every name between separators
// (repeated and trailing separators give nothing). "." and ".." are kept as they are.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  size_t i = 0;
  while (i < p.size()) {
    const size_t end = std::min(p.find('/', i), p.size());
    if (end > i) out.push_back(p.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// The final normal component (not the root, not "." or ".."), if the path ends in one.
std::optional<std::string_view> final_name(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  const std::string_view tail = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (!tail.empty() && tail != "." && tail != "..") return tail;  // the common case, without allocating
  auto parts = components(p);
  // A trailing "." names the same folder as what precedes it.
  while (!parts.empty() && parts.back() == "." && parts.size() > 1) parts.pop_back();
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

// The parent's final normal component, if there is one.
std::optional<std::string_view> parent_name(std::string_view p) {
  auto parts = components(p);
  while (!parts.empty() && parts.back() == "." && parts.size() > 1) parts.pop_back();
  if (parts.size() < 2) return std::nullopt;
  const std::string_view parent = parts[parts.size() - 2];
  if (parent == "/" || parent == "." || parent == "..") return std::nullopt;
  return parent;
}

bool is_hidden_name(std::string_view c) {
  if (c.empty()) return false;
  return c[0] == '.' || c[0] == '_' || c.starts_with("temp_") || c.starts_with("temporary_") ||
         c.starts_with("~$") || c.ends_with(".tmp") || c.ends_with(".part");
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_video(std::string_view path) {
  const auto name = final_name(path);
  if (!name) return false;
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // no dot, or ".mp4" (a dot-name)
  std::string ext(name->substr(dot + 1));
  if (ext.empty() || !text::is_valid_utf8(ext)) return false;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 5> kVideo = {"mp4", "mov", "mkv", "m4v", "webm"};
  for (auto v : kVideo) {
    if (ext == v) return true;
  }
  return false;
}

bool is_hidden_or_underscore(std::string_view path) {
  // The rules look at bytes, so lossy decoding cannot change the answer. The root is never hidden.
  for (size_t i = 0; i < path.size();) {
    const size_t end = std::min(path.find('/', i), path.size());
    if (is_hidden_name(path.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

std::string file_key(std::string_view path, uint64_t size, int64_t mtime_ms) {
  return fmt::format("{}::{}::{}", text::utf8_lossy(path), size, mtime_ms);
}

std::string filename_of(const std::filesystem::path& path) {
  const auto name = final_name(path.native());
  return name ? text::utf8_lossy(*name) : std::string();
}

std::string title_for(const std::filesystem::path& path) {
  const auto parent = parent_name(path.native());
  if (parent) {
    const std::string name = text::utf8_lossy(*parent);
    const auto continues_char = [&](size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
    bool match = name.size() >= 19;
    for (size_t i = 0; match && i < 10; ++i) match = ascii_digit(name[i]) || name[i] == '-';
    match = match && name[10] == ' ' && ascii_digit(name[11]) && ascii_digit(name[12]) && name[13] == '-' &&
            ascii_digit(name[14]) && ascii_digit(name[15]) && (name.size() == 19 || !continues_char(19));
    if (match) {
      const std::string_view rest = text::trim_start(std::string_view(name).substr(19));
      std::string title = name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(14, 2);
      if (!rest.empty()) {
        title += ' ';
        title += rest;
      }
      return title;
    }
  }
  return filename_of(path);
}

}  // namespace qorv_vantora::watcher
