#pragma once
// The update file is the new executable compressed with gzip: unpacked here in blocks, so that
// neither the file nor what it holds is ever in memory whole.

#include <cstdint>
#include <functional>
#include <span>

#include "core/error.hpp"

namespace qorv_vantora::shell {

// Unpacks the gzip data `packed` (one member or several in a row, as gzip writes them) and hands
// what it holds to `write` in order, block by block. Fails on damaged or cut-short data, on bytes
// after the last member, or with the first error `write` gives.
Status gunzip(std::span<const uint8_t> packed, const std::function<Status(std::span<const char>)>& write);

}  // namespace qorv_vantora::shell
