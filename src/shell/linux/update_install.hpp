#pragma once
// Installing a downloaded update: the executable it holds is unpacked beside the running one, seen
// to be a program this machine runs, and renamed into its place.

#include <filesystem>

#include "core/error.hpp"

namespace qorv_vantora::linux_desktop {

// Passes when a file may be created beside `executable`: an installer can only put the update there
// where it may. A folder that is not writable fails with a text that points to the package manager.
Status check_install_folder(const std::filesystem::path& executable);

// Unpacks the verified update file `update_fd` (gzip) beside the executable, checks that it is a
// program this machine runs, flushes it, gives it the executable's permissions and renames it over
// the executable. The running process keeps its image; whatever fails before the rename leaves the
// executable as it was and nothing beside it.
Status install_executable(const std::filesystem::path& executable, int update_fd);

}  // namespace qorv_vantora::linux_desktop
