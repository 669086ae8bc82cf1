// Stands for src/platform/bundle-mac.mm in the offline macOS link
// (scripts/darwin-gate.sh), which cannot compile Objective-C++ against
// Foundation: the same functions, so that the programs link, with none of
// Foundation behind them. Nothing built with it ever runs.
#include "platform/bundle.h"

namespace kravo::platform {

std::string GetResourcesPath() { return std::string(); }

std::string AdministratorRunnerPath() { return "/usr/bin/osascript"; }

std::optional<std::string> BundleExecutablePath(const std::string& /*bundle*/,
                                                std::string& /*error*/) {
  return std::nullopt;
}

}  // namespace kravo::platform
