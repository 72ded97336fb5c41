/*
 * Decides from ELF headers whether another file could take the running executable's place.
 * `running_program_header` reads the start of the running image, and `check_program_header` holds
 * a candidate's first bytes against it, returning the first difference as text for the user. The
 * decoding helpers do no bounds checks of their own, so the length, class and byte order tests
 * have to come before them.
 */
#include "shell/linux/program_header.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_io.hpp"
#include "core/unique_fd.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

// What the check compares of one ELF header.
struct Identity {
  uint8_t elf_class = ELFCLASSNONE;
  uint8_t byte_order = ELFDATANONE;
  uint16_t type = ET_NONE;
  uint16_t machine = EM_NONE;
};

// Joins two bytes by the file's byte order, not the host's, and needs no alignment. The bytes 3E
// 00 give 62 when little-endian and 15872 when big-endian. The caller makes sure that `at + 1` is
// inside the span.
uint16_t half_at(std::span<const uint8_t> bytes, size_t at, uint8_t byte_order) {
  const uint16_t first = bytes[at];
  const uint16_t second = bytes[at + 1];
  return byte_order == ELFDATA2MSB ? static_cast<uint16_t>(first << 8 | second)
                                   : static_cast<uint16_t>(second << 8 | first);
}

std::string class_text(uint8_t c) {
  if (c == ELFCLASS32) return "a 32-bit program";
  if (c == ELFCLASS64) return "a 64-bit program";
  return "of the unknown ELF class " + std::to_string(c);
}

std::string byte_order_text(uint8_t d) {
  if (d == ELFDATA2LSB) return "a little-endian program";
  if (d == ELFDATA2MSB) return "a big-endian program";
  return "of the unknown ELF byte order " + std::to_string(d);
}

// "x86-64 (machine 62)"; the number alone for a machine not named here.
std::string machine_name(uint16_t m) {
  static constexpr std::pair<uint16_t, std::string_view> kNames[] = {
      {EM_386, "x86"},      {EM_X86_64, "x86-64"},   {EM_ARM, "ARM"},    {EM_AARCH64, "AArch64"},
      {EM_RISCV, "RISC-V"}, {EM_PPC64, "PowerPC64"}, {EM_S390, "S/390"}, {EM_MIPS, "MIPS"},
  };
  const std::string number = "machine " + std::to_string(m);
  for (const auto& [id, name] : kNames) {
    if (id == m) return std::string(name) + " (" + number + ")";
  }
  return number;
}

// Called only for types that were refused, so programs and position-independent ones have no
// wording here.
std::string type_name(uint16_t t) {
  if (t == ET_REL) return "a relocatable object";
  if (t == ET_CORE) return "a core dump";
  return "an ELF file of type " + std::to_string(t);
}

// The length is tested first, so a file shorter than the magic is never read past its end.
bool has_elf_magic(std::span<const uint8_t> bytes) {
  return bytes.size() >= SELFMAG && std::equal(bytes.begin(), bytes.begin() + SELFMAG, ELFMAG);
}

// The size of the whole header of an ELF class; 0 for an unknown class.
size_t header_size(uint8_t elf_class) {
  if (elf_class == ELFCLASS32) return sizeof(Elf32_Ehdr);
  if (elf_class == ELFCLASS64) return sizeof(Elf64_Ehdr);
  return 0;
}

bool known_byte_order(uint8_t byte_order) {
  return byte_order == ELFDATA2LSB || byte_order == ELFDATA2MSB;
}

// A whole header's identity; the caller has checked its magic, class, byte order and length.
Identity identity_of(std::span<const uint8_t> bytes) {
  Identity id{.elf_class = bytes[EI_CLASS], .byte_order = bytes[EI_DATA]};
  // e_type and e_machine sit at the same place in both classes.
  id.type = half_at(bytes, offsetof(Elf64_Ehdr, e_type), id.byte_order);
  // Both fields directly follow the 16 identification bytes, at offsets 16 and 18; the fields
  // whose width depends on the class come later.
  id.machine = half_at(bytes, offsetof(Elf64_Ehdr, e_machine), id.byte_order);
  return id;
}

}  // namespace

Status check_program_header(std::span<const uint8_t> candidate, std::span<const uint8_t> running) {
  // The order matters: the magic proves only four bytes, so the length must reach EI_NIDENT before
  // the class and byte order are indexed. An unknown class needs its own test, because its header
  // size of 0 would pass the length comparison.
  if (!has_elf_magic(running) || running.size() < EI_NIDENT || !known_byte_order(running[EI_DATA]) ||
      header_size(running[EI_CLASS]) == 0 || running.size() < header_size(running[EI_CLASS]))
    return fail("the running program's own ELF header cannot be read");
  const Identity own = identity_of(running);

  if (!has_elf_magic(candidate)) return fail("it is not an ELF file");
  if (candidate.size() < EI_NIDENT) return fail("its ELF header is cut short");
  // Compared before the full length, so a complete 52-byte 32-bit header set against a 64-bit
  // program is reported as the wrong class and not as cut short.
  if (candidate[EI_CLASS] != own.elf_class)
    return fail("it is " + class_text(candidate[EI_CLASS]) + " and the running one is " +
                class_text(own.elf_class));
  if (candidate[EI_DATA] != own.byte_order)
    return fail("it is " + byte_order_text(candidate[EI_DATA]) + " and the running one is " +
                byte_order_text(own.byte_order));
  // The classes are equal here, so the running program's header size, known not to be 0, is also
  // the candidate's.
  if (candidate.size() < header_size(own.elf_class)) return fail("its ELF header is cut short");
  const Identity id = identity_of(candidate);
  if (id.machine != own.machine)
    return fail("it is built for " + machine_name(id.machine) + " and the running one for " +
                machine_name(own.machine));
  if (id.type != ET_EXEC && id.type != ET_DYN) return fail("it is " + type_name(id.type) + ", not a program");
  return {};
}

Result<std::vector<uint8_t>> running_program_header() {
  const auto failed = [](int err) {
    return file_io::os_fail(err, "cannot read the running program's own header");
  };
  UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!fd) return failed(errno);
  std::vector<uint8_t> header(kProgramHeaderBytes);
  size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
  // the buffer is full or the file ends.
  while (got < header.size()) {
    const ssize_t n = ::read(fd.get(), header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Cut to what was read; otherwise a short file would look like a whole header padded with zeros.
  header.resize(got);
  return header;
}

}  // namespace qorv_vantora::linux_desktop
