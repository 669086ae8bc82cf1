#include "doctor.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "accessory_approval.h"
#include "app.h"
#include "core/installed_version.h"
#include "core/probe.h"
#include "environment.h"
#include "hints.h"
#include "platform/host.h"
#include "selection.h"
#include "system_extensions.h"

namespace kravo {

std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs) {
  const DriverLayout& layout = inputs.layout;
  const std::string& program = inputs.program;
  const std::string bundled = BundledVersion(layout);
  const InstalledCheck installed = CheckInstalledDrivers(layout, inputs.runner);
  const std::string library = LibraryToLoad(layout);

  // Why the library's own checks cannot be judged, or "" when they can.
  std::string not_judged;
  if (installed.unexaminable) {
    not_judged = Join(installed.problems, "; ");
  } else if (!PathExists(library)) {
    not_judged = "the library is missing";
  } else if (!installed.unverified &&
             std::any_of(installed.problems.begin(), installed.problems.end(),
                         [&layout](const std::string& problem) {
                           return problem.starts_with(layout.versioned_library + " ");
                         })) {
    not_judged = "the library is not the bundled file (see files)";
  }
  const HeaderRead header =
      not_judged.empty() ? ReadLibraryHeader(library, inputs.runner) : HeaderRead{};
  const D2xxQuery query = not_judged.empty()
                              ? QueryD2xx(library, layout.payload_library_sha256, inputs.runner)
                              : D2xxQuery{};
  std::string link_version = GetDriversVersion(layout);
  if (link_version.empty()) link_version = VersionFromLinkText(layout.versioned_library);
  const auto skipped = [&not_judged](const char* id) {
    return Make(id, CheckStatus::kSkip, "not judged: " + not_judged);
  };

  std::vector<DoctorCheck> checks;
  checks.push_back(CheckFiles(layout, installed, program));
  checks.push_back(CheckLink(layout, installed, program));
  if (not_judged.empty()) {
    checks.push_back(CheckArchitecture(library, header, platform::ProcessArchitecture(),
                                       platform::NativeArchitecture(),
                                       platform::NativeBinaryFormat(), program));
    checks.push_back(CheckLoad(query));
    checks.push_back(CheckLibraryVersion(query, link_version, program));
  } else {
    const std::array<const char*, 3> ids = {"architecture", "load", "library-version"};
    std::transform(ids.begin(), ids.end(), std::back_inserter(checks), skipped);
  }
  checks.push_back(CheckPermissions(layout, program, &installed));
  checks.push_back(CheckQuarantine(layout, program));
  const bool ioreg = platform::NativeUsbListing() == platform::UsbListing::kIoreg;
  std::string ioreg_error;
  std::optional<std::string> ioreg_xml;
  if (ioreg) {
    ioreg_xml = platform::ReadIoregUsbDevices(ioreg_error);
    checks.push_back(CheckIoregDevices(ioreg_xml, ioreg_error));
  } else {
    checks.push_back(CheckSysfsDevices(inputs.sysfs_root, inputs.dev_root));
  }
  checks.push_back(not_judged.empty() ? CheckD2xxDevices(query) : skipped("d2xx-devices"));
  checks.push_back(CheckPayload(layout, inputs.payload, inputs.runner));
  checks.push_back(CheckAppPayload(layout, inputs.resources_dir, inputs.runner));
  checks.push_back(CheckOtherCopies(
      layout, inputs.library_dirs.value_or(platform::LibraryDirectories()), inputs.payload_digests,
      platform::OsName() == "macOS", program, inputs.runner, &installed));
  checks.push_back(
      CheckVcpDext(platform::OsName() == "macOS", kSystemExtensionsDb, RunSystemExtensionsList));
  checks.push_back(CheckAccessoryApproval(
      {.ioreg = ioreg, .cpu = platform::NativeArchitecture(), .os_version = platform::OsVersion()},
      ioreg_xml, ioreg_error));
  const std::vector<platform::LoaderVariable> loader = platform::LoaderVariables();
  checks.push_back(CheckEnvironment(loader, LoaderEnvironment(loader), layout));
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
  if (!inputs.checks.empty()) checks = SelectChecks(std::move(checks), inputs.checks, program);
  ReviewHints(checks, installed, bundled, program);
  return checks;
}

}  // namespace kravo
