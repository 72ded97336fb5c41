#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack, rather than on the
// main thread's stack, and waits for it.

#include <expected>
#include <string>

#include "shell/context.hpp"

namespace qorv_vantora::app {

inline constexpr size_t kContextStackBytes = size_t{8} << 20;

// The context, or the line standard error gets when it could not be built. A failure of the build
// itself is reported on standard error by the thread first.
std::expected<shell::AppContext, std::string> build_context(shell::StoredFrontEnd front_end);

}  // namespace qorv_vantora::app
