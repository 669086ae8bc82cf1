#include "bare_name.h"

namespace kravo::platform {

// The Mac product's programs name the library by its full path; no check
// asks dyld for a bare name.
BareNameFind FindByBareName(const std::string& name, bool) {
  return {BareNameFind::Outcome::kNotFound, "", name + ": not asked of dyld by a bare name"};
}

BareNameFind FindByBareNameAfterLoading(const std::string&, const std::string& name) {
  return FindByBareName(name, false);
}

}  // namespace kravo::platform
