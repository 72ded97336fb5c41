/*
 * Builds the inputs of the updater tests: compressed payloads, files that begin with a real ELF
 * header, and signatures over files on disk. Signing runs the minisign tool as a child process,
 * waits for it, and hands back the text of the signature file it wrote. The payload helpers work
 * in memory and give the same bytes for the same arguments. The ELF field helpers take the byte
 * order from the header itself, so EI_DATA has to be set before they are used.
 */
#include "updater/signing.hpp"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "shell/linux/program_header.hpp"
#include "support/test_support.hpp"

// POSIX leaves this declaration to the program; it is passed on so that the child gets the test's
// environment.
extern char** environ;

namespace qorv_vantora::testing {

std::filesystem::path trusted_key() {
  return std::filesystem::path(QV_TEST_UPDATE_KEYS) / "trusted.key";
}

std::filesystem::path other_key() {
  return std::filesystem::path(QV_TEST_UPDATE_KEYS) / "other.key";
}

std::string minisign(const std::filesystem::path& file, const std::filesystem::path& key,
                     const SignOptions& options) {
  // The signature goes beside the file, as update.gz.minisig for update.gz, and is removed once
  // read. Two calls for the same file must not overlap, as they would share that name.
  const std::string out = file.string() + ".minisig";
  std::vector<std::string> argv = {QV_MINISIGN,   "-S", "-s", key.string(), "-m",
                                   file.string(), "-x", out,  "-t",         options.trusted_comment};
  if (options.legacy) argv.push_back("-l");
  // These pointers lead into the strings of argv, so they are taken after the last push_back: a
  // growing vector moves its strings and would leave them dangling.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The keys have no passphrase: nothing is asked on standard input.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, QV_MINISIGN, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno. A tool that cannot be executed may
  // also show up only as exit status 127, which the status check below catches.
  if (spawned != 0) throw std::runtime_error("cannot run minisign");
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so it is taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("minisign failed on " + file.string());
  std::string signature = read_file(out);
  std::filesystem::remove(out);
  return signature;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters of six bits each. A lone "M" (77) gives v = 0x4D0000,
  // indexes 19 and 16, and so "TQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string gzip(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound allows for the worst case, so a single deflate call with Z_FINISH can complete
  // the stream; the string is then cut to what was written.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // An xorshift state of zero would stay zero; the + 1 lets seed 0 start from 1.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The header comes from the running test, so class, byte order and machine agree on whatever
// machine the tests run. The body need not be executable code.
std::string program(std::string_view body) {
  auto header = linux_desktop::running_program_header();
  if (!header) throw std::runtime_error(header.error().message());
  return std::string(header->begin(), header->end()) + std::string(body);
}

namespace {
// Any value other than ELFDATA2MSB counts as little-endian. at() throws for a file too short to
// hold the field.
bool big_endian(std::string_view file) {
  return file.at(EI_DATA) == ELFDATA2MSB;
}
}  // namespace

uint16_t elf_half(std::string_view file, size_t offset) {
  // Going through uint8_t keeps a byte such as 0xB7 (183) from being sign-extended where char is
  // signed. Bytes 3E 00 read as 62 in little-endian order, and 00 08 as 8 in big-endian order.
  const auto byte = [&](size_t i) {
    return static_cast<uint16_t>(static_cast<uint8_t>(file.at(offset + i)));
  };
  return big_endian(file) ? static_cast<uint16_t>(byte(0) << 8 | byte(1))
                          : static_cast<uint16_t>(byte(1) << 8 | byte(0));
}

void set_elf_half(std::string& file, size_t offset, uint16_t value) {
  const char high = static_cast<char>(value >> 8);
  const char low = static_cast<char>(value & 0xFF);
  file.at(offset) = big_endian(file) ? high : low;
  file.at(offset + 1) = big_endian(file) ? low : high;
}

}  // namespace qorv_vantora::testing
