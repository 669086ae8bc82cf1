// Start-up: the application object, the one window and the event loop.
#pragma once

namespace kravo {

// Exit status of a process whose start-up failed.
inline constexpr int kStartupErrorStatus = 217;

// Creates the application object and the window Form1, shows it and runs the
// event loop until the window is closed; returns the loop's exit code.
// An error during start-up (on Linux, also having no display to open the
// window on) is printed to standard error and gives kStartupErrorStatus.
int RunApplication(int& argc, char** argv);

}  // namespace kravo
