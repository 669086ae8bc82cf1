// What the window system asks of the environment before a window can open.
// One implementation per platform: display-linux.cc and display-mac.cc.
#pragma once

namespace kravo::platform {

// True when a window can only open on a display that the environment names
// (DISPLAY or WAYLAND_DISPLAY, as on Linux); false where the window system
// is always there (macOS).
[[nodiscard]] bool WindowNeedsDisplayVariable();

}  // namespace kravo::platform
