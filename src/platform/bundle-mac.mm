#include "bundle.h"

#import <Foundation/Foundation.h>

namespace kravo::platform {

std::string GetResourcesPath() {
  @autoreleasepool {
    NSString* path = [[NSBundle mainBundle] resourcePath];
    if (path == nil) return std::string();
    const char* utf8 = [path UTF8String];
    return utf8 != nullptr ? std::string(utf8) : std::string();
  }
}

std::string AdministratorRunnerPath() { return "/usr/bin/osascript"; }

std::optional<std::string> BundleExecutablePath(const std::string& bundle, std::string& error) {
  @autoreleasepool {
    NSString* path = [NSString stringWithUTF8String:bundle.c_str()];
    NSBundle* found = path != nil ? [NSBundle bundleWithPath:path] : nil;
    if (found == nil) {
      error = bundle + ": not an application bundle";
      return std::nullopt;
    }
    NSString* executable = [found executablePath];
    const char* utf8 = executable != nil ? [executable UTF8String] : nullptr;
    if (utf8 == nullptr) {
      error = bundle + "/Contents/Info.plist names no executable";
      return std::nullopt;
    }
    return std::string(utf8);
  }
}

}  // namespace kravo::platform
