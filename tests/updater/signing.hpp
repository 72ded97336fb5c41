#pragma once
// Update files and their signatures as the tests make them: gzip with zlib, signatures with the
// real minisign tool and the throw-away keys the build made for the tests (tests/CMakeLists.txt).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorv_vantora::testing {

// The key the test builds trust (its public key is compiled in as QV_TEST_UPDATE_PUBKEY) and one
// they do not.
std::filesystem::path trusted_key();
std::filesystem::path other_key();

struct SignOptions {
  bool legacy = false;  // minisign -l: the file itself is signed ("Ed"), not its hash ("ED")
  std::string trusted_comment = "timestamp:1714564800\tfile:update.gz";
};

// The signature file that minisign makes for `file` with the secret key `key`.
std::string minisign(const std::filesystem::path& file, const std::filesystem::path& key,
                     const SignOptions& options = {});

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

// `data` compressed with gzip.
std::string gzip(std::string_view data);

// Bytes that compress poorly, so that they travel in many blocks: a fixed pseudo-random run.
std::string noise(size_t size, uint32_t seed = 1);

// A file an install takes for a program of this machine: the running test's own ELF header, then
// `body`.
std::string program(std::string_view body);

// The 16-bit field at `offset` of the ELF header that `file` begins with, in that header's byte order.
uint16_t elf_half(std::string_view file, size_t offset);
void set_elf_half(std::string& file, size_t offset, uint16_t value);

}  // namespace qorv_vantora::testing
