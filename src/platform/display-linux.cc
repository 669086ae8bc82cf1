// On Linux, Qt opens its window on the X server or Wayland compositor that
// DISPLAY or WAYLAND_DISPLAY names.
#include "display.h"

namespace kravo::platform {

bool WindowNeedsDisplayVariable() { return true; }

}  // namespace kravo::platform
