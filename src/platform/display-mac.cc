// On macOS the window server is part of every login session; nothing in the
// environment names it.
#include "display.h"

namespace kravo::platform {

bool WindowNeedsDisplayVariable() { return false; }

}  // namespace kravo::platform
