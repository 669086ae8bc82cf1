#include "install_script.h"

#include <stdexcept>

#include "admin_runner.h"
#include "path.h"
#include "platform/bundle.h"
#include "quoting.h"

namespace kravo {
namespace {

// The name of the staging directories inside the prefix, before mktemp's
// random suffix.
constexpr std::string_view kStagingName = ".kravo-stage.";

// "$s"/'name': an entry of the staging directory.
std::string Staged(std::string_view name) { return "\"$s\"/" + ShellQuote(name); }

// The commands joined with " && ".
std::string AndList(std::initializer_list<std::string> commands) {
  std::string list;
  for (const std::string& command : commands) {
    if (!list.empty()) list += " && ";
    list += command;
  }
  return list;
}

void CheckLayoutFits(const DriverLayout& layout) {
  const bool names_match = BaseName(layout.versioned_library) == layout.payload_library_name &&
                           BaseName(layout.header) == layout.payload_header_name &&
                           BaseName(layout.types_header) == layout.payload_types_header_name;
  const bool dirs_match = ParentPath(layout.library_dir) == layout.prefix_dir &&
                          ParentPath(layout.include_dir) == layout.prefix_dir &&
                          ParentPath(layout.versioned_library) == layout.library_dir &&
                          ParentPath(layout.library_link) == layout.library_dir &&
                          ParentPath(layout.header) == layout.include_dir &&
                          ParentPath(layout.types_header) == layout.include_dir;
  if (!names_match || !dirs_match) {
    throw std::invalid_argument("driver layout does not fit the install script");
  }
}

}  // namespace

std::string ComposeInstallBody(const DriverLayout& layout) {
  CheckLayoutFits(layout);
  const std::string prefix = ShellQuote(layout.prefix_dir);
  const std::string library = Staged(layout.payload_library_name);
  const std::string link = Staged(BaseName(layout.library_link));
  const std::string header = Staged(layout.payload_header_name);
  const std::string types_header = Staged(layout.payload_types_header_name);

  // Everything below is written into the prefix or through it, so nobody but
  // the running user (root) may be able to change it: a missing prefix is
  // made by mkdir; an existing one must be a real directory that is ours and
  // that neither group nor others can write. find without -L does not follow
  // a link given as its start.
  const std::string prefix_is_private =
      "{ { [ ! -e " + prefix + " ] && [ ! -h " + prefix + " ]; } || { [ -O " + prefix +
      " ] && [ -n \"$(find " + prefix + " -prune -type d ! -perm -020 ! -perm -002)\" ]; } || " +
      "{ printf 'kravo: %s is not a directory that only root can change; nothing was "
      "installed\\n' " +
      prefix + " >&2; false; }; }";
  // -R -P copies a link as a link and a special file as a special file, so
  // no read through the payload's names is redirected elsewhere; anything
  // that did not arrive as a regular file fails the install.
  std::string regular_files;
  for (const std::string* staged : {&library, &header, &types_header}) {
    if (!regular_files.empty()) regular_files += " && ";
    regular_files += "[ -f " + *staged + " ] && [ ! -h " + *staged + " ]";
  }
  // The umask leaves the copies at most 0755; headers lose any execute bit.
  const std::string header_modes = "{ { [ ! -x " + header + " ] && [ ! -x " + types_header +
                                   " ]; } || chmod a-x " + header + " " + types_header + "; }";
  const std::string library_dir = ShellQuote(layout.library_dir);
  const std::string include_dir = ShellQuote(layout.include_dir);
  // Staging, then the install's own steps in their order: the library and
  // its link, then both headers. mv into a directory renames each entry to
  // the same name there, one after the other; one mv per directory because
  // every process started costs more than anything else here.
  const std::string stage_and_place = AndList({
      "cp -R -P -- \"$1\" \"$2\" \"$3\" \"$s\"",
      regular_files,
      header_modes,
      "ln -s -- " + ShellQuote(layout.versioned_library) + " " + link,
      "mv -f -- " + library + " " + link + " " + library_dir + "/",
      "mv -f -- " + header + " " + types_header + " " + include_dir + "/",
  });
  const std::string staging_dirs = prefix + "/" + std::string(kStagingName);
  return AndList({
      "umask 022",
      prefix_is_private,
      // Both directories usually exist; mkdir runs only when one does not.
      "{ { [ -d " + library_dir + " ] && [ -d " + include_dir + " ]; } || mkdir -p -- " +
          library_dir + " " + include_dir + "; }",
      "{ s=$(mktemp -d " + staging_dirs + "XXXXXXXX) && { " + stage_and_place +
          "; }; r=$?; rm -rf -- " + staging_dirs + "*; [ \"$r\" = 0 ]; }",
  });
}

std::string ComposeInstallScript(const DriverLayout& layout, std::string_view resources_dir) {
  const std::string payload = CombinePath(resources_dir, layout.payload_dir_name);
  const std::string library = CombinePath(payload, layout.payload_library_name);
  const std::string header = CombinePath(payload, layout.payload_header_name);
  const std::string types_header = CombinePath(payload, layout.payload_types_header_name);
  return "set -- " + ShellQuote(library) + " " + ShellQuote(header) + " " +
         ShellQuote(types_header) + " && " + ComposeInstallBody(layout);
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
