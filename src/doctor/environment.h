// The doctor's environment check: the dynamic loader's variables in the
// environment the doctor was started from, which change which libftd2xx the
// programs started from there load.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/driver_layout.h"
#include "platform/host.h"

namespace kravo {

// A loader variable's `value` split at any of `separators`, empty entries
// left out.
[[nodiscard]] std::vector<std::string> LoaderEntries(std::string_view value,
                                                     std::string_view separators);

// The values of `variables` that are set in this process's environment (an
// empty value counts as set), by name.
[[nodiscard]] std::map<std::string, std::string> LoaderEnvironment(
    const std::vector<platform::LoaderVariable>& variables);

// environment: each of `variables` that `set` holds, and for each whether it
// leads programs to another libftd2xx than the installed one: a `libftd2xx*`
// file in one of its directories (the installed library's own directory is
// other-copies' to judge), or one of its files named `libftd2xx*`. A file is
// the installed library when it is the file the layout's link leads to.
// Warns for such a copy, with `unset NAME` as the hint; ok otherwise,
// naming what is set. The values go into the summary as they are (up to 200
// bytes each); the output escapes them.
[[nodiscard]] DoctorCheck CheckEnvironment(const std::vector<platform::LoaderVariable>& variables,
                                           const std::map<std::string, std::string>& set,
                                           const DriverLayout& layout);

}  // namespace kravo
