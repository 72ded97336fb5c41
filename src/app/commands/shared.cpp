/*
 * Holds what several commands need in common: errors cut down to their own message, wall-clock
 * time and the random nonce that ties a login request to its later polls.
 */
#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/commands/commands.hpp"
#include "core/file_io.hpp"

namespace qorv_vantora::app::commands {

Result<std::filesystem::path> app_data_dir(const Host& host) {
  auto dir = host.data_dir();
  if (!dir) return fail(err(dir.error()));
  return dir;
}

std::string err(const Error& error) {
  return error.message();
}

int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return watcher::epoch_ms(now);
}

std::string new_nonce() {
  unsigned char bytes[16];
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what is already filled.
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      // The kernel's generator does not fail once seeded; a nonce that others could guess would
      // hand them the session.
      std::fprintf(stderr, "no secure random source: %s\n", file_io::os_error_text(errno).c_str());
      std::abort();
    }
  }
  // The masks keep the random low bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
  // 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Hyphens before these bytes group the 32 digits as 8-4-4-4-12, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace qorv_vantora::app::commands
