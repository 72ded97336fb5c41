/*
 * Walks a tree depth first through directory descriptors, with one shared path string that grows
 * by a name per entry and is cut back afterwards. A false from visit passes up through the
 * recursion and ends the walk, while a folder that cannot be opened is just passed over.
 */
#include "core/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace qorv_vantora {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Walks the folder open at `fd` (taken over), whose path is `path`.
bool walk_open_folder(int fd, std::string& path, const std::function<bool(const WalkEntry&)>& visit) {
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  // fdopendir takes the descriptor over only when it succeeds, so a failure leaves it to be closed
  // here.
  if (!dir) {
    ::close(fd);
    return true;
  }
  const size_t base = path.size();
  while (const dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // A root of "/" already ends in a slash: adding "etc" gives "/etc", not "//etc".
    if (path.empty() || path.back() != '/') path += '/';
    path += e->d_name;
    // The entry's views point into path and the dirent, so visit must copy what it keeps.
    if (!visit(WalkEntry{path, dirfd(dir.get()), e->d_name})) return false;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      const int child = openat(dirfd(dir.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0 && !walk_open_folder(child, path, visit)) return false;
    }
    path.resize(base);
  }
  return true;
}

}  // namespace

bool walk_tree(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit) {
  if (!visit(WalkEntry{root.native(), AT_FDCWD, root.c_str()})) return false;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  std::string path = root.native();
  return walk_open_folder(fd, path, visit);
}

}  // namespace qorv_vantora
