// "store": registered so that the page's calls get a clear answer; nothing in the system keeps
// values through it.

#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"

namespace qorv_vantora::linux_desktop {

std::unique_ptr<shell::Module> make_store_module() {
  return std::make_unique<modules::UnsupportedModule>("store");
}

}  // namespace qorv_vantora::linux_desktop
