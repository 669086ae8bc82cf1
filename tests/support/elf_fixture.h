// A shared library's ELF made byte by byte, with the symbol versions it
// needs: for tests that read a library's glibc needs without a linker that
// could make a library need a glibc newer than this system's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kravo::test_support {

// A shared library's skeleton: an ELF header, a loadable segment holding the
// whole file at kBase, a dynamic segment, a string table and the version
// needs of each file in `needs` (its version names in order).
inline constexpr uint64_t kBase = 0x400000;

struct Needed {
  std::string file;
  std::vector<std::string> names;
};

struct ElfFixture {
  bool wide = true;
  bool big_endian = false;
  std::vector<Needed> needs;
  bool with_verneed = true;

  // Offsets of the parts a test may damage.
  uint64_t phoff = 0, dynamic = 0, strings = 0, verneed = 0;
  std::vector<uint8_t> bytes = {};

  void Put(uint64_t at, uint64_t value, int size) {
    if (bytes.size() < at + size) bytes.resize(at + size, 0);
    for (int i = 0; i < size; ++i) {
      const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
      bytes[at + i] = static_cast<uint8_t>(value >> shift);
    }
  }
  void Word(uint64_t at, uint64_t value) { Put(at, value, wide ? 8 : 4); }
  // The dynamic entry `index`: its tag and value.
  void Dyn(int index, uint64_t tag, uint64_t value) {
    const uint64_t size = wide ? 16 : 8;
    Word(dynamic + index * size, tag);
    Word(dynamic + index * size + size / 2, value);
  }

  ElfFixture& Build() {
    bytes = {0x7f,
             'E',
             'L',
             'F',
             static_cast<uint8_t>(wide ? 2 : 1),
             static_cast<uint8_t>(big_endian ? 2 : 1),
             1};
    bytes.resize(wide ? 64 : 52, 0);
    Put(16, 3, 2);              // ET_DYN
    Put(18, wide ? 62 : 3, 2);  // x86_64 or i386
    const uint64_t phentsize = wide ? 56 : 32;
    phoff = bytes.size();
    Word(wide ? 32 : 28, phoff);  // e_phoff
    Put(wide ? 54 : 42, phentsize, 2);
    Put(wide ? 56 : 44, 2, 2);  // e_phnum
    dynamic = phoff + 2 * phentsize;
    const uint64_t dyn_size = wide ? 16 : 8;
    strings = dynamic + 6 * dyn_size;
    std::string table(1, '\0');
    std::vector<uint64_t> file_names;
    std::vector<uint64_t> version_names;
    for (const Needed& need : needs) {
      file_names.push_back(table.size());
      table += need.file + '\0';
      for (const std::string& name : need.names) {
        version_names.push_back(table.size());
        table += name + '\0';
      }
    }
    bytes.resize(strings);
    bytes.insert(bytes.end(), table.begin(), table.end());
    verneed = (bytes.size() + 7) / 8 * 8;
    uint64_t at = verneed;
    size_t name_index = 0;
    for (size_t i = 0; i < needs.size(); ++i) {
      const uint64_t count = needs[i].names.size();
      Put(at, 1, 2);                  // vn_version
      Put(at + 2, count, 2);          // vn_cnt
      Put(at + 4, file_names[i], 4);  // vn_file
      Put(at + 8, 16, 4);             // vn_aux
      const uint64_t next = 16 + 16 * count;
      Put(at + 12, i + 1 < needs.size() ? next : 0, 4);  // vn_next
      for (uint64_t n = 0; n < count; ++n) {
        const uint64_t aux = at + 16 + 16 * n;
        Put(aux + 8, version_names[name_index++], 4);  // vna_name
        Put(aux + 12, n + 1 < count ? 16 : 0, 4);      // vna_next
      }
      at += next;
    }
    bytes.resize(std::max<uint64_t>(at, verneed + 16), 0);
    // PT_LOAD: the whole file at kBase. PT_DYNAMIC: its six entries.
    const uint64_t load = phoff;
    const uint64_t dyn = phoff + phentsize;
    Put(load, 1, 4);
    Put(dyn, 2, 4);
    Word(load + (wide ? 8 : 4), 0);
    Word(load + (wide ? 16 : 8), kBase);
    Word(load + (wide ? 32 : 16), bytes.size());
    Word(dyn + (wide ? 8 : 4), dynamic);
    Word(dyn + (wide ? 16 : 8), kBase + dynamic);
    Word(dyn + (wide ? 32 : 16), 6 * dyn_size);
    Dyn(0, 5, kBase + strings);  // DT_STRTAB
    Dyn(1, 10, table.size());    // DT_STRSZ
    if (with_verneed) {
      Dyn(2, 0x6ffffffe, kBase + verneed);  // DT_VERNEED
      Dyn(3, 0x6fffffff, needs.size());     // DT_VERNEEDNUM
    } else {
      Dyn(2, 1, 0);  // DT_NEEDED, to fill the place
      Dyn(3, 1, 0);
    }
    Dyn(4, 0, 0);  // DT_NULL, and an entry after it that is never read
    Dyn(5, 0x6ffffffe, 0xdead);
    Word(load + (wide ? 32 : 16), bytes.size());
    return *this;
  }
};

}  // namespace kravo::test_support
