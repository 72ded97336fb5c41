// "fs": registered so that the page's calls get a clear answer; nothing in the system reads or
// writes files through it, and the manifest admits no path to it.

#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"

namespace qorv_vantora::linux_desktop {

std::unique_ptr<shell::Module> make_fs_module() {
  return std::make_unique<modules::UnsupportedModule>("fs");
}

}  // namespace qorv_vantora::linux_desktop
