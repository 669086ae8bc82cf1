// Whether programs find the installed library by the bare name they link
// and dlopen ("libftd2xx.so"), asked of the loader as the user, in a way
// that is safe for a process running as root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "child_query.h"
#include "driver_layout.h"
#include "installed_version.h"
#include "platform/bare_name.h"

namespace kravo {

struct LoaderCheck {
  enum class Result {
    kFinds,       // the bare name leads to the installed library
    kFindsOther,  // it leads to another file (`found`, when it could be told)
    kNotFound,    // the loader finds nothing by that name (`detail`: its message)
    kSkipped      // not asked (`detail`: why)
  };
  Result result = Result::kSkipped;
  std::string name;       // the bare name: the library link's file name
  std::string installed;  // the library expected, links resolved
  std::string found;
  std::string detail;
  std::string ran_as;  // as root: the user the child ran as; else ""
};

// The library programs should get by the bare name: a newer version kept in
// place (InstalledInPlace), the file the link names; otherwise the layout's
// versioned library.
[[nodiscard]] std::string ExpectedLibrary(const DriverLayout& layout,
                                          const InstalledCheck& installed);

// Asks the loader for the bare name of `layout`'s library link and compares
// the file it opens, links resolved, with `expected` (ExpectedLibrary).
// Not root, it asks here and may load what it finds, as the user's own
// programs would. As root it never loads anything itself: the child runs
// as the account WhoRunsLibrary (library_owner.h) names for the installed
// library, as the load check does, loads only that checked file and asks
// the loader for the bare name without loading any other (RTLD_NOLOAD), so
// that no code runs but the code that account already controls; another
// file is then kFindsOther with no `found`. kSkipped when no account may
// run it, the child cannot start, or the library itself does not load
// (the load check reports that).
[[nodiscard]] LoaderCheck CheckLoaderFindsLibrary(const DriverLayout& layout,
                                                  const std::string& expected,
                                                  const QueryRunner& runner);

// The loader's answer as one JSON text and back, for the child's answer;
// nullopt for text that is not such an object.
[[nodiscard]] std::string BareNameFindToJson(const platform::BareNameFind& find);
[[nodiscard]] std::optional<platform::BareNameFind> BareNameFindFromJson(
    std::string_view json_text);

}  // namespace kravo
