#include "doctor.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "app.h"
#include "core/installed_version.h"
#include "core/library_header.h"
#include "core/probe.h"
#include "hints.h"
#include "platform/host.h"

namespace kravo {

void NameSameCauses(std::vector<DoctorCheck>& checks, const DriverLayout& layout,
                    const InstalledCheck& installed) {
  // files fails for the library itself: not the bundled file, or another
  // version that cannot load here.
  const bool library_cause =
      !installed.unverified && !InstalledInPlace(installed) &&
      std::any_of(installed.problems.begin(), installed.problems.end(),
                  [&layout, &installed](const std::string& problem) {
                    return problem.starts_with(layout.versioned_library + " ") ||
                           installed.state == InstalledDrivers::kOlder ||
                           installed.state == InstalledDrivers::kNewer;
                  });
  const auto files = std::find_if(checks.begin(), checks.end(),
                                  [](const DoctorCheck& check) { return check.id == "files"; });
  if (!library_cause || files == checks.end() || files->status != CheckStatus::kFail) return;
  for (DoctorCheck& check : checks) {
    const bool of_the_library = check.id == "architecture" || check.id == "load" ||
                                check.id == "library-version" || check.id == "d2xx-devices";
    if (of_the_library && check.status == CheckStatus::kFail) SameCauseAs(check, "files");
  }
}

std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs) {
  const DriverLayout& layout = inputs.layout;
  const std::string& program = inputs.program;
  const std::string bundled = BundledVersion(layout);
  const InstalledCheck installed = CheckInstalledDrivers(layout, inputs.runner);
  const std::string library = LibraryToLoad(layout);

  // Why the library's own checks cannot be judged, or "" when they can. A
  // library that is not the bundled file is still judged: reading its header
  // runs none of its code, and what it is matters to whoever repairs it.
  std::string not_judged;
  if (installed.unexaminable) {
    not_judged = Join(installed.problems, "; ");
  } else if (!PathExists(library)) {
    not_judged = "the library is missing";
  }
  const HeaderRead header =
      not_judged.empty() ? ReadLibraryHeader(library, inputs.runner) : HeaderRead{};
  // Loading what its header shows cannot load here tells nothing more.
  std::string not_loaded = not_judged;
  if (not_loaded.empty() && header.examined && header.header &&
      !WhyCannotLoadHere(*header.header, platform::ProcessArchitecture(),
                         platform::NativeBinaryFormat())
           .empty()) {
    not_loaded = "the library cannot load here (see architecture)";
  }
  const D2xxQuery query = not_loaded.empty()
                              ? QueryD2xx(library, layout.payload_library_sha256, inputs.runner)
                              : D2xxQuery{};
  std::string link_version = GetDriversVersion(layout);
  if (link_version.empty()) link_version = VersionFromLinkText(layout.versioned_library);
  const auto skipped = [](const char* id, const std::string& why) {
    return Make(id, CheckStatus::kSkip, "not judged: " + why);
  };

  std::vector<DoctorCheck> checks;
  checks.push_back(CheckFiles(layout, installed, program));
  checks.push_back(CheckLink(layout, installed, program));
  if (not_judged.empty()) {
    checks.push_back(CheckArchitecture(library, header, platform::ProcessArchitecture(),
                                       platform::NativeArchitecture(),
                                       platform::NativeBinaryFormat(), program));
  } else {
    checks.push_back(skipped("architecture", not_judged));
  }
  if (not_loaded.empty()) {
    checks.push_back(CheckLoad(query));
    checks.push_back(CheckLibraryVersion(query, link_version, program));
  } else {
    checks.push_back(skipped("load", not_loaded));
    checks.push_back(skipped("library-version", not_loaded));
  }
  // Drivers in place that load (or whose loading could not be tried) work
  // today, whatever the next install would meet.
  const bool drivers_work = InstalledInPlace(installed) && (!query.ran || query.loaded);
  checks.push_back(CheckPermissions(layout, program, &installed, drivers_work));
  checks.push_back(CheckQuarantine(layout, program));
  if (platform::NativeUsbListing() == platform::UsbListing::kIoreg) {
    std::string error;
    const auto xml = platform::ReadIoregUsbDevices(error);
    checks.push_back(CheckIoregDevices(xml, error));
  } else {
    checks.push_back(CheckSysfsDevices(inputs.sysfs_root, inputs.dev_root));
  }
  checks.push_back(not_loaded.empty() ? CheckD2xxDevices(query)
                                      : skipped("d2xx-devices", not_loaded));
  checks.push_back(CheckPayload(layout, inputs.payload, inputs.runner));
  checks.push_back(CheckAppPayload(layout, inputs.resources_dir, inputs.runner));
  checks.push_back(CheckOtherCopies(
      layout, inputs.library_dirs.value_or(platform::LibraryDirectories()), inputs.payload_digests,
      platform::OsName() == "macOS", program, inputs.runner, &installed));
  if (inputs.app) {
    const AppAnalysis app = AnalyzeApp(*inputs.app, inputs.runner);
    // The header read above, through the child as root.
    std::string no_header = header.skipped.empty() ? "no library to examine" : header.skipped;
    if (!not_judged.empty()) no_header = not_judged;
    const BinaryHeader library_header =
        header.header.value_or(BinaryHeader{.format = BinaryHeader::Format::kUnreadable,
                                            .bits = 0,
                                            .architectures = {},
                                            .problem = no_header});
    checks.push_back(CheckAppArchitecture(app, library_header, platform::NativeArchitecture()));
    checks.push_back(CheckAppLibraryReference(app, library_header, layout));
    checks.push_back(CheckAppLibraryValidation(app, library_header));
  }
  NameSameCauses(checks, layout, installed);
  ReviewHints(checks, installed, bundled, program);
  return checks;
}

}  // namespace kravo
