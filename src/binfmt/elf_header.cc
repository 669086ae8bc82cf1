#include "formats.h"

namespace kravo::binfmt {
namespace {

std::string ElfMachineName(uint16_t machine) {
  switch (machine) {
    case 3:
      return "i386";
    case 8:
      return "mips";
    case 20:
      return "ppc";
    case 21:
      return "ppc64";
    case 22:
      return "s390x";
    case 40:
      return "arm";
    case 62:
      return "x86_64";
    case 183:
      return "arm64";
    case 243:
      return "riscv64";
    case 258:
      return "loongarch64";
    default:
      return UnknownArchitecture(machine);
  }
}

}  // namespace

bool IsElf(const Bounded& in) {
  return in.U8(0) == 0x7f && in.U8(1) == 'E' && in.U8(2) == 'L' && in.U8(3) == 'F';
}

// Reads only after Fits() said the bytes are there, so a value_or(0) is
// never taken.
BinaryHeader ParseElfHeader(const Bounded& in) {
  // e_ident (16 bytes), e_type (2), e_machine (2).
  if (!in.Fits(0, 20)) return UnreadableHeader("truncated ELF header");
  const uint8_t elf_class = in.U8(4).value_or(0);
  const uint8_t data = in.U8(5).value_or(0);
  if (elf_class != 1 && elf_class != 2) return UnreadableHeader("ELF header with an unknown class");
  if (data != 1 && data != 2) return UnreadableHeader("ELF header with an unknown byte order");
  BinaryHeader header;
  header.format = BinaryHeader::Format::kElf;
  header.bits = elf_class == 1 ? 32 : 64;
  header.architectures.push_back(ElfMachineName(in.U16(18, data == 2).value_or(0)));
  return header;
}

}  // namespace kravo::binfmt
