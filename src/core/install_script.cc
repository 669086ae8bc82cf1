#include "install_script.h"

#include "admin_runner.h"
#include "path.h"
#include "platform/bundle.h"

namespace kravo {
namespace {

// A hidden name beside `destination` for the copy that is renamed over it.
std::string TemporaryNameFor(std::string_view destination) {
  const size_t slash = destination.rfind('/');
  const std::string_view dir = destination.substr(0, slash + 1);
  const std::string_view name = destination.substr(slash + 1);
  return std::string(dir) + "." + std::string(name) + ".kravo-new";
}

// One step: copy `source` beside `destination`, then rename it into place.
// A failed copy removes its partial file and fails the step.
std::string CopyStep(std::string_view source, std::string_view destination) {
  const std::string temporary = ShellQuote(TemporaryNameFor(destination));
  return "{ cp -- " + ShellQuote(source) + " " + temporary + " && mv -f -- " + temporary + " " +
         ShellQuote(destination) + " || { rm -f -- " + temporary + "; false; }; }";
}

}  // namespace

std::string ShellQuote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string ComposeInstallScript(const DriverLayout& layout, std::string_view resources_dir) {
  const std::string payload = CombinePath(resources_dir, layout.payload_dir_name);
  const std::string library = CombinePath(payload, layout.payload_library_name);
  const std::string header = CombinePath(payload, layout.payload_header_name);
  const std::string types_header = CombinePath(payload, layout.payload_types_header_name);

  const std::string steps[] = {
      "mkdir -p " + ShellQuote(layout.library_dir),
      "mkdir -p " + ShellQuote(layout.include_dir),
      CopyStep(library, layout.versioned_library),
      // -n: replace a link that points at a directory instead of writing
      // into that directory.
      "ln -s -f -n " + ShellQuote(layout.versioned_library) + " " + ShellQuote(layout.library_link),
      CopyStep(header, layout.header),
      CopyStep(types_header, layout.types_header),
  };
  std::string script;
  for (const std::string& step : steps) {
    if (!script.empty()) script += " && ";
    script += step;
  }
  return script;
}

void InstallDrivers(const DriverLayout& layout, std::string_view resources_dir,
                    const std::string& runner) {
  RunAsAdministrator(ComposeInstallScript(layout, resources_dir), runner);
}

void InstallDrivers() {
  InstallDrivers(FixedDriverLayout(), platform::GetResourcesPath(),
                 platform::AdministratorRunnerPath());
}

}  // namespace kravo
