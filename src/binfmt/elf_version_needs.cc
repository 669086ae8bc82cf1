// The glibc versions an ELF file needs, from its dynamic segment: the same
// place the loader looks, so that a file whose section headers were stripped
// or tell another story is read as it will be loaded.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "binary_header.h"
#include "bounded_reader.h"
#include "formats.h"

namespace kravo {
namespace {

// The order of GlibcNeeds::versions: by number, and versions equal as
// numbers ("2.2", "2.2.0") by their text, so that the order is total.
bool VersionOrder(const std::string& a, const std::string& b) {
  return GlibcVersionLess(a, b) || (!GlibcVersionLess(b, a) && a < b);
}

using binfmt::Bounded;

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint64_t kDtNull = 0;
constexpr uint64_t kDtStrtab = 5;
constexpr uint64_t kDtStrsz = 10;
constexpr uint64_t kDtVerneed = 0x6ffffffe;
constexpr uint64_t kDtVerneedNum = 0x6fffffff;
// A Verneed is 16 bytes in both classes.
constexpr uint64_t kVerneedSize = 16;

// The parts of a dotted version, "" and non-numbers as nullopt.
std::optional<std::vector<uint32_t>> VersionParts(std::string_view text) {
  std::vector<uint32_t> parts;
  while (true) {
    const size_t dot = std::min(text.find('.'), text.size());
    uint32_t part = 0;
    const char* end = text.data() + dot;
    const auto [ptr, error] = std::from_chars(text.data(), end, part);
    if (dot == 0 || error != std::errc() || ptr != end) return std::nullopt;
    parts.push_back(part);
    if (dot == text.size()) return parts;
    text.remove_prefix(dot + 1);
  }
}

// The version of a GLIBC_<x>.<y>[.<z>] name, or "" for any other name.
std::string GlibcVersionOf(std::string_view name) {
  constexpr std::string_view kPrefix = "GLIBC_";
  if (!name.starts_with(kPrefix)) return std::string();
  name.remove_prefix(kPrefix.size());
  const auto parts = VersionParts(name);
  if (!parts || parts->size() < 2) return std::string();
  return std::string(name);
}

// The class and byte order of an ELF file, and how to read its words.
class Elf {
 public:
  explicit Elf(const Bounded& in) : in_(in), wide_(in.U8(4) == 2), big_endian_(in.U8(5) == 2) {}

  // A word of the file's class: 8 bytes in ELF64, 4 in ELF32.
  [[nodiscard]] std::optional<uint64_t> Word(uint64_t offset) const {
    if (wide_) return in_.U64(offset, big_endian_);
    const auto word = in_.U32(offset, big_endian_);
    if (!word) return std::nullopt;
    return *word;
  }
  [[nodiscard]] std::optional<uint32_t> U32(uint64_t offset) const {
    return in_.U32(offset, big_endian_);
  }
  [[nodiscard]] std::optional<uint16_t> U16(uint64_t offset) const {
    return in_.U16(offset, big_endian_);
  }
  [[nodiscard]] bool wide() const { return wide_; }
  [[nodiscard]] const Bounded& in() const { return in_; }

 private:
  const Bounded& in_;
  bool wide_;
  bool big_endian_;
};

struct Segment {
  uint64_t offset = 0;
  uint64_t address = 0;
  uint64_t size = 0;  // in the file
};

// The file offset of the `length` bytes at `address`, from the loadable
// segment that holds them; nullopt when none does.
std::optional<uint64_t> FileOffset(const std::vector<Segment>& loads, uint64_t address,
                                   uint64_t length) {
  for (const Segment& load : loads) {
    if (address < load.address) continue;
    const uint64_t into = address - load.address;
    if (into > load.size || length > load.size - into) continue;
    return load.offset + into;
  }
  return std::nullopt;
}

// The NUL-terminated name at `offset` of the string table [table, table +
// size); nullopt when it runs past the table, the file or kMaxVersionNameBytes.
std::optional<std::string> NameAt(const Bounded& in, uint64_t table, uint64_t size,
                                  uint64_t offset) {
  if (offset >= size) return std::nullopt;
  const uint64_t length = std::min<uint64_t>(size - offset, kMaxVersionNameBytes);
  const auto bytes = in.Bytes(table + offset, length);
  if (!bytes) return std::nullopt;
  const auto end = std::find(bytes->begin(), bytes->end(), uint8_t{0});
  if (end == bytes->end()) return std::nullopt;
  return std::string(bytes->begin(), end);
}

struct Dynamic {
  std::optional<uint64_t> strtab, strsz, verneed, verneednum;
};

GlibcNeeds WithProblem(GlibcNeeds needs, std::string problem) {
  needs.problem = std::move(problem);
  return needs;
}

GlibcNeeds ReadNeeds(const Bounded& in) {
  GlibcNeeds needs;
  if (!in.Fits(0, 20) || !binfmt::IsElf(in)) return WithProblem(needs, "not an ELF file");
  if (in.U8(4) != 1 && in.U8(4) != 2) return WithProblem(needs, "ELF header with an unknown class");
  if (in.U8(5) != 1 && in.U8(5) != 2) {
    return WithProblem(needs, "ELF header with an unknown byte order");
  }
  const Elf elf(in);
  // e_phoff, e_phentsize and e_phnum.
  const auto phoff = elf.Word(elf.wide() ? 32 : 28);
  const auto phentsize = elf.U16(elf.wide() ? 54 : 42);
  const auto phnum = elf.U16(elf.wide() ? 56 : 44);
  if (!phoff || !phentsize || !phnum) return WithProblem(needs, "truncated ELF header");
  const uint64_t entry_size = elf.wide() ? 56 : 32;
  if (*phnum > kMaxProgramHeaders) return WithProblem(needs, "too many program headers");
  if (*phentsize < entry_size) return WithProblem(needs, "program headers of an unknown size");
  if (!in.Fits(*phoff, uint64_t{*phnum} * *phentsize)) {
    return WithProblem(needs, "program headers outside the file");
  }

  std::vector<Segment> loads;
  std::optional<Segment> dynamic_segment;
  for (uint64_t i = 0; i < *phnum; ++i) {
    const uint64_t at = *phoff + i * *phentsize;
    const auto type = elf.U32(at);
    // ELF64: p_offset 8, p_vaddr 16, p_filesz 32; ELF32: 4, 8, 16.
    const auto offset = elf.Word(at + (elf.wide() ? 8 : 4));
    const auto address = elf.Word(at + (elf.wide() ? 16 : 8));
    const auto size = elf.Word(at + (elf.wide() ? 32 : 16));
    if (!type || !offset || !address || !size) {
      return WithProblem(needs, "unreadable program header");
    }
    const Segment segment{*offset, *address, *size};
    if (*type == kPtLoad) loads.push_back(segment);
    if (*type == kPtDynamic && !dynamic_segment) dynamic_segment = segment;
  }
  if (!dynamic_segment) return WithProblem(needs, "no dynamic segment");
  if (!in.Fits(dynamic_segment->offset, dynamic_segment->size)) {
    return WithProblem(needs, "dynamic segment outside the file");
  }

  Dynamic dynamic;
  const uint64_t dyn_size = elf.wide() ? 16 : 8;
  const uint64_t entries = dynamic_segment->size / dyn_size;
  // Up to DT_NULL, or the segment's end when there is none.
  for (uint64_t i = 0; i < entries; ++i) {
    if (i == kMaxDynamicEntries) return WithProblem(needs, "too many dynamic entries");
    const uint64_t at = dynamic_segment->offset + i * dyn_size;
    const auto tag = elf.Word(at);
    const auto value = elf.Word(at + dyn_size / 2);
    if (!tag || !value) return WithProblem(needs, "unreadable dynamic entry");
    if (*tag == kDtNull) break;
    if (*tag == kDtStrtab) dynamic.strtab = value;
    if (*tag == kDtStrsz) dynamic.strsz = value;
    if (*tag == kDtVerneed) dynamic.verneed = value;
    if (*tag == kDtVerneedNum) dynamic.verneednum = value;
  }
  if (!dynamic.verneed) return needs;  // needs no versions
  if (!dynamic.verneednum) return WithProblem(needs, "version needs without their count");
  if (*dynamic.verneednum > kMaxVersionNeedFiles) {
    return WithProblem(needs, "too many version needs");
  }
  if (!dynamic.strtab || !dynamic.strsz) {
    return WithProblem(needs, "version needs without a string table");
  }
  const auto strings = FileOffset(loads, *dynamic.strtab, *dynamic.strsz);
  if (!strings || !in.Fits(*strings, *dynamic.strsz)) {
    return WithProblem(needs, "string table outside the file");
  }
  const auto first = FileOffset(loads, *dynamic.verneed, kVerneedSize);
  if (!first) return WithProblem(needs, "version needs outside the file");

  std::vector<std::string> versions;
  uint32_t names = 0;
  uint64_t need = *first;
  for (uint64_t file = 0; file < *dynamic.verneednum; ++file) {
    // vn_version 0, vn_cnt 2, vn_file 4, vn_aux 8, vn_next 12.
    const auto count = elf.U16(need + 2);
    const auto aux = elf.U32(need + 8);
    const auto next = elf.U32(need + 12);
    if (!count || !aux || !next) {
      needs.problem = "version need outside the file";
      break;
    }
    uint64_t name_entry = need + *aux;
    for (uint32_t n = 0; n < *count && needs.problem.empty(); ++n) {
      if (++names > kMaxVersionNeedNames) {
        needs.problem = "too many version names";
        break;
      }
      // vna_hash 0, vna_flags 4, vna_other 6, vna_name 8, vna_next 12.
      const auto name_offset = elf.U32(name_entry + 8);
      const auto name_next = elf.U32(name_entry + 12);
      if (!name_offset || !name_next) {
        needs.problem = "version name outside the file";
        break;
      }
      const auto name = NameAt(in, *strings, *dynamic.strsz, *name_offset);
      if (!name) {
        needs.problem = "version name outside the string table";
        break;
      }
      if (std::string version = GlibcVersionOf(*name); !version.empty()) {
        versions.push_back(std::move(version));
      }
      if (*name_next == 0) break;
      name_entry += *name_next;
    }
    if (!needs.problem.empty() || *next == 0) break;
    need += *next;
  }
  std::sort(versions.begin(), versions.end(), VersionOrder);
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  needs.versions = std::move(versions);
  return needs;
}

}  // namespace

GlibcNeeds ReadGlibcNeeds(const ReadAt& read, uint64_t file_size) {
  return ReadNeeds(Bounded(read, 0, file_size));
}

GlibcNeeds ParseGlibcNeeds(std::span<const uint8_t> bytes) { return ReadNeeds(Bounded(bytes)); }

GlibcNeeds ReadGlibcNeedsFile(const std::string& path) {
  uint64_t size = 0;
  GlibcNeeds needs;
  const int fd = binfmt::OpenRegularFile(path, size, needs.problem);
  if (fd < 0) return needs;
  needs = ReadGlibcNeeds(binfmt::FileReader(fd), size);
  close(fd);
  return needs;
}

bool GlibcVersionLess(std::string_view a, std::string_view b) {
  const auto left = VersionParts(a).value_or(std::vector<uint32_t>{});
  const auto right = VersionParts(b).value_or(std::vector<uint32_t>{});
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const uint32_t l = i < left.size() ? left[i] : 0;
    const uint32_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r;
  }
  return false;
}

std::string HighestGlibc(const GlibcNeeds& needs) {
  const auto highest = std::max_element(needs.versions.begin(), needs.versions.end(), VersionOrder);
  return highest == needs.versions.end() ? std::string() : *highest;
}

std::string GlibcNeedsToJson(const GlibcNeeds& needs) {
  const nlohmann::json json = {{"versions", needs.versions}, {"problem", needs.problem}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<GlibcNeeds> GlibcNeedsFromJson(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    GlibcNeeds needs;
    needs.versions = json.at("versions").get<std::vector<std::string>>();
    needs.problem = json.at("problem").get<std::string>();
    return needs;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace kravo
