// Calls each probe routine once between two getppid() markers, so that
// `strace` shows exactly the system calls each one makes.
#include <unistd.h>

#include <cstdio>

#include "core/probe.h"

int main() {
  getppid();
  const bool present = kravo::CheckDriverFiles();
  getppid();
  const std::string version = kravo::GetDriversVersion();
  getppid();
  std::printf("present=%d version=%s\n", present ? 1 : 0, version.c_str());
  return 0;
}
