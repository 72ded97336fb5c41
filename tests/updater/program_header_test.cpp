// The check an install makes before the update takes the executable's place: an ELF header of the
// running executable's class, byte order and machine, of a program.

#include "shell/linux/program_header.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>

#include "updater/signing.hpp"

namespace qorv_vantora::testing {
namespace {

// The whole ELF header of a class (52 or 64 bytes), with these fields and zeros elsewhere.
std::string header(uint8_t elf_class, uint8_t byte_order, uint16_t type, uint16_t machine) {
  // Any class but ELFCLASS32 gets the 64-byte size, so the case with class 7 has a full-length
  // header and is refused for its class, not for its length.
  std::string h(elf_class == ELFCLASS32 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr), '\0');
  h.replace(0, SELFMAG, ELFMAG);
  h[EI_CLASS] = static_cast<char>(elf_class);
  // The byte order has to be in place before set_elf_half runs, as that reads EI_DATA back from
  // the string to decide which byte goes first.
  h[EI_DATA] = static_cast<char>(byte_order);
  h[EI_VERSION] = EV_CURRENT;
  // The Elf64_Ehdr offsets serve both classes: the 16 identification bytes come first in either,
  // so e_type is at 16 and e_machine at 18. The layouts part only after these fields.
  set_elf_half(h, offsetof(Elf64_Ehdr, e_type), type);
  set_elf_half(h, offsetof(Elf64_Ehdr, e_machine), machine);
  return h;
}

// The span borrows the string's bytes, so the string has to outlive the check it is passed to.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Most refused rows differ from the running header in one respect. The "32-bit" row differs in
// class and machine, and its text shows that the class is reported first. The cut at 10 bytes
// keeps the magic but not all 16 identification bytes; the cut at 40 keeps type and machine but
// not the 64 bytes of the header.
TEST(ProgramHeader, OnlyAProgramOfTheRunningExecutablesKindPasses) {
  const std::string x86_64 = header(ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_X86_64);
  const std::string mips = header(ELFCLASS32, ELFDATA2MSB, ET_EXEC, EM_MIPS);
  struct Case {
    const char* what;
    std::string candidate;
    std::string running;
    std::string error;  // empty: it passes
  } cases[] = {
      {"position-independent", x86_64, x86_64, ""},
      {"at a fixed address", header(ELFCLASS64, ELFDATA2LSB, ET_EXEC, EM_X86_64) + "code", x86_64, ""},
      {"32-bit and big-endian like the running one", header(ELFCLASS32, ELFDATA2MSB, ET_DYN, EM_MIPS), mips,
       ""},
      {"32-bit", header(ELFCLASS32, ELFDATA2LSB, ET_EXEC, EM_386), x86_64,
       "it is a 32-bit program and the running one is a 64-bit program"},
      {"an unknown class", header(7, ELFDATA2LSB, ET_EXEC, EM_X86_64), x86_64,
       "it is of the unknown ELF class 7 and the running one is a 64-bit program"},
      {"little-endian", header(ELFCLASS32, ELFDATA2LSB, ET_EXEC, EM_MIPS), mips,
       "it is a little-endian program and the running one is a big-endian program"},
      {"big-endian", header(ELFCLASS64, ELFDATA2MSB, ET_EXEC, EM_X86_64), x86_64,
       "it is a big-endian program and the running one is a little-endian program"},
      {"another machine", header(ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_AARCH64), x86_64,
       "it is built for AArch64 (machine 183) and the running one for x86-64 (machine 62)"},
      {"a machine without a name here", header(ELFCLASS64, ELFDATA2LSB, ET_DYN, 9999), x86_64,
       "it is built for machine 9999 and the running one for x86-64 (machine 62)"},
      {"a relocatable object", header(ELFCLASS64, ELFDATA2LSB, ET_REL, EM_X86_64), x86_64,
       "it is a relocatable object, not a program"},
      {"a core dump", header(ELFCLASS64, ELFDATA2LSB, ET_CORE, EM_X86_64), x86_64,
       "it is a core dump, not a program"},
      {"no type", header(ELFCLASS64, ELFDATA2LSB, ET_NONE, EM_X86_64), x86_64,
       "it is an ELF file of type 0, not a program"},
      {"cut short in its identification", x86_64.substr(0, 10), x86_64, "its ELF header is cut short"},
      {"cut short after its identification", x86_64.substr(0, 40), x86_64, "its ELF header is cut short"},
      {"a shell script", "#!/bin/sh\necho new build\n", x86_64, "it is not an ELF file"},
      {"empty", "", x86_64, "it is not an ELF file"},
      {"a running program without a header", x86_64, "#!/bin/sh\n",
       "the running program's own ELF header cannot be read"},
  };
  // The candidate is the first argument and the running program the second; swapped, the texts
  // would name the two kinds the wrong way round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Status checked = linux_desktop::check_program_header(bytes(c.candidate), bytes(c.running));
    // A pass is turned into an empty string, so one comparison covers both outcomes, and a refusal
    // with the wrong reason fails as well.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error);
  }
}

}  // namespace
}  // namespace qorv_vantora::testing
