#pragma once
// Whether a file is a program this machine runs: its ELF header against the running executable's.
// An installed update replaces the executable, so it must be one the next start can run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qorv_vantora::linux_desktop {

// Enough of a file's start for the header of either ELF class.
inline constexpr size_t kProgramHeaderBytes = 64;

// Passes when `candidate` (a file's first bytes) begins with an ELF header of the same class, byte
// order and machine as `running` (the running executable's), of a program or a position-independent
// one (ET_EXEC or ET_DYN). Fails with what sets it apart; a `running` that is no ELF header fails too.
Status check_program_header(std::span<const uint8_t> candidate, std::span<const uint8_t> running);

// The first kProgramHeaderBytes of the running executable's image (/proc/self/exe), which stays
// the running one's even after its path was given to another file.
Result<std::vector<uint8_t>> running_program_header();

}  // namespace qorv_vantora::linux_desktop
