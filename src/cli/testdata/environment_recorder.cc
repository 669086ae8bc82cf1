// A runner for tests that records how it was started: it appends the
// environment it was given, one "NAME=value" entry a line, then "--", to
// "<its own path>.env", and exits 0. Nothing of its own is added, so the file
// shows exactly what its caller passed.
#include <fstream>
#include <string>

// glibc declares it in <unistd.h> under _GNU_SOURCE; macOS declares it nowhere.
extern char** environ;  // NOLINT(readability-redundant-declaration)

int main(int /*argc*/, char** argv) {
  const std::string path = std::string(argv[0]) + ".env";
  std::ofstream record(path, std::ios::app);
  for (char** entry = environ; *entry != nullptr; ++entry) record << *entry << "\n";
  record << "--\n";
  record.close();
  return record ? 0 : 1;
}
