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

}  // namespace kravo::platform
