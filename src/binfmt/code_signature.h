// A Mach-O slice's code signature: the flags of its code directories, who
// signed it and its entitlements, read from the superblob that
// LC_CODE_SIGNATURE points at.
#pragma once

#include <cstdint>

#include "binary_header.h"
#include "bounded_reader.h"

namespace kravo::binfmt {

// Reads the code signature at [offset, offset + size) of `slice` into
// `out.code_flags`, slot 0's `code_directory_version`, `identifier` and
// `team_id`, and `out.entitlements`, in bounded reads: the superblob's index
// (at most kMaxSignatureBlobs entries), the first bytes of each code
// directory, slot 0's strings (each inside its directory, at most
// kMaxSignatureStringBytes) and the entitlements (at most
// kMaxEntitlementsBytes). What cannot be read is `out.problem`; what was read
// before it is kept.
void ReadCodeSignature(const Bounded& slice, uint64_t offset, uint64_t size, MachOSlice& out);

}  // namespace kravo::binfmt
