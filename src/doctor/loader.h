// The doctor's loader check (the Linux layout): whether a program that links
// or dlopens libftd2xx.so by that bare name gets the installed library.
#pragma once

#include <string>

#include "check.h"
#include "core/loader_check.h"

namespace kravo {

// The command that rebuilds the loader's cache, by the path this system has:
// "sudo /sbin/ldconfig", or "sudo /usr/sbin/ldconfig" where there is no
// /sbin/ldconfig.
[[nodiscard]] std::string LdconfigCommand();

// loader: ok when the bare name leads to the installed library; fails when
// the loader finds nothing by it (hint: LdconfigCommand(), which rebuilds
// the stale cache) or finds another file: where the link does not name the
// installed library (`link_names_library` false) the hint is the repair,
// `program` install --force, which puts the link back; otherwise the other
// file comes first in the loader's search, and the hint says where to look.
// Skipped when it could not be asked.
[[nodiscard]] DoctorCheck CheckLoader(const LoaderCheck& found, bool link_names_library,
                                      const std::string& program);

}  // namespace kravo
