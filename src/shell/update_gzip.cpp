#include "shell/update_gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace qorv_vantora::shell {
namespace {

std::unexpected<Error> damaged(const z_stream& z, int code) {
  return fail("the update file is not valid gzip data",
              "zlib code " + std::to_string(code) + (z.msg ? std::string(": ") + z.msg : std::string()));
}

}  // namespace

Status gunzip(std::span<const uint8_t> packed, const std::function<Status(std::span<const char>)>& write) {
  z_stream z{};
  // 16 + the largest window: gzip framing only, no zlib or raw data.
  if (const int code = inflateInit2(&z, 16 + MAX_WBITS); code != Z_OK) return damaged(z, code);
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};

  std::array<char, 64 * 1024> out;
  size_t offset = 0;  // of the next byte of `packed` that zlib has not been given
  bool member_done = false;
  while (true) {
    if (z.avail_in == 0 && offset < packed.size()) {
      const size_t n = std::min<size_t>(packed.size() - offset, std::numeric_limits<uInt>::max());
      z.next_in = const_cast<Bytef*>(packed.data() + offset);
      z.avail_in = static_cast<uInt>(n);
      offset += n;
    }
    if (member_done) {
      // Another member may follow; anything else after a member is not gzip data.
      if (z.avail_in == 0) return {};
      if (const int code = inflateReset(&z); code != Z_OK) return damaged(z, code);
      member_done = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int code = inflate(&z, Z_NO_FLUSH);
    const size_t produced = out.size() - z.avail_out;
    if (produced > 0) {
      if (auto written = write(std::span<const char>(out.data(), produced)); !written) return written;
    }
    if (code == Z_STREAM_END) {
      member_done = true;
      continue;
    }
    if (code == Z_BUF_ERROR && z.avail_in == 0 && offset == packed.size())
      return fail("the update file is not valid gzip data", "the data ends inside a gzip member");
    if (code != Z_OK && code != Z_BUF_ERROR) return damaged(z, code);
  }
}

}  // namespace qorv_vantora::shell
