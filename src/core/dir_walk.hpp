#pragma once
// Recursive directory walk, depth first: a folder is yielded before its contents, entries of one
// folder in the order the file system lists them, nothing sorted. Links below the root are not
// followed into folders (a link is yielded as an entry); the root itself is followed. Entries that
// cannot be read are skipped without a message.

#include <filesystem>
#include <functional>
#include <string_view>

namespace qorv_vantora {

struct WalkEntry {
  std::string_view path;  // the root's path text joined with the names below it
  int dir_fd;             // the folder that holds the entry (AT_FDCWD for the root)
  const char* name;       // the entry's name in that folder (the root's whole path for the root)
};

// Calls visit(entry) for the root and every entry below it; visit returns false to end the walk.
// Gives false if the walk was ended that way.
bool walk_tree(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit);

}  // namespace qorv_vantora
