#include "doctor.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accessory_approval.h"
#include "app.h"
#include "core/install_script.h"
#include "core/installed_version.h"
#include "core/library_header.h"
#include "core/probe.h"
#include "environment.h"
#include "glibc.h"
#include "hints.h"
#include "loader.h"
#include "platform/host.h"
#include "selection.h"
#include "system_extensions.h"
#include "udev_rule.h"

namespace kravo {

namespace {

std::string Seconds(std::chrono::milliseconds time) {
  const auto count = time.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

}  // namespace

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
    const bool of_the_library = check.id == "architecture" || check.id == "glibc" ||
                                check.id == "load" || check.id == "library-version" ||
                                check.id == "d2xx-devices";
    if (of_the_library && check.status == CheckStatus::kFail) SameCauseAs(check, "files");
  }
}

std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs) {
  using Clock = std::chrono::steady_clock;
  const DriverLayout& layout = inputs.layout;
  const std::string& program = inputs.program;
  const std::string bundled = BundledVersion(layout);
  const Clock::time_point deadline = Clock::now() + inputs.time_limit;
  // The runner for work that starts now, its children stopped at the
  // deadline; nullopt once the deadline has passed.
  const auto in_time = [&inputs, deadline]() -> std::optional<QueryRunner> {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    QueryRunner runner = inputs.runner;
    runner.time_limit = std::min(runner.time_limit, left);
    return runner;
  };
  // With checks asked for, only those run, with what they need and the
  // checks that can make the install refuse (SelectChecks keeps those where
  // an install hint waits for them). The library is still read and loaded:
  // files, link and permissions judge by it, as status does.
  std::vector<std::string> to_run;
  if (!inputs.checks.empty()) {
    std::string unknown;
    to_run =
        ResolveChecks(inputs.checks, inputs.app.has_value(), layout.kind, unknown).value_or(to_run);
    to_run.insert(to_run.end(), {"files", "link", "permissions", "app-payload"});
  }
  const auto runs = [&inputs, &to_run](std::string_view id) {
    return inputs.checks.empty() || std::find(to_run.begin(), to_run.end(), id) != to_run.end();
  };
  // --app's own checks, read from the program in one pass.
  const bool runs_app =
      inputs.checks.empty() || std::any_of(to_run.begin(), to_run.end(), [](std::string_view id) {
        return id.starts_with("app-") && id != "app-payload";
      });

  const std::string late =
      "not run: the doctor's time limit of " + Seconds(inputs.time_limit) + " was reached";
  const auto too_late = [&late](const char* id) { return Make(id, CheckStatus::kSkip, late); };

  QueryRunner first = inputs.runner;
  first.time_limit =
      std::min(first.time_limit, std::max(inputs.time_limit, std::chrono::milliseconds(1)));
  const InstalledCheck installed = CheckInstalledDrivers(layout, first);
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
  std::optional<HeaderRead> header;
  if (const auto runner = in_time(); runner && not_judged.empty()) {
    header = ReadLibraryHeader(library, *runner);
  }
  // Loading what its header shows cannot load here tells nothing more.
  std::string not_loaded = not_judged;
  if (not_loaded.empty() && header && header->examined && header->header &&
      !WhyCannotLoadHere(*header->header, platform::ProcessArchitecture(),
                         platform::NativeBinaryFormat())
           .empty()) {
    not_loaded = "the library cannot load here (see architecture)";
  }
  // The glibc versions the library needs, read (never loaded) before the
  // load: the loader refuses a library this system's glibc does not cover
  // before it runs any of its code, so loading it tells nothing more.
  std::optional<DoctorCheck> glibc;
  if (not_judged.empty()) {
    if (const auto runner = in_time()) {
      glibc = CheckGlibc(library, ReadLibraryGlibcNeeds(library, *runner),
                         {.os = platform::OsName(),
                          .glibc = platform::GlibcVersion(),
                          .in_snap = std::getenv("SNAP") != nullptr});
      if (not_loaded.empty() && glibc->status == CheckStatus::kFail) {
        not_loaded = "the library needs a newer glibc than this system has (see glibc)";
      }
    }
  }
  const bool glibc_refuses = glibc && glibc->status == CheckStatus::kFail;
  std::optional<D2xxQuery> query;
  if (const auto runner = in_time(); runner && not_loaded.empty()) {
    query = QueryD2xx(library, layout.payload_library_sha256, *runner);
  }
  std::string link_version = GetDriversVersion(layout);
  if (link_version.empty()) link_version = VersionFromLinkText(layout.versioned_library);
  const auto skipped = [](const char* id, const std::string& why) {
    return Make(id, CheckStatus::kSkip, "not judged: " + why);
  };

  // Who signed the library, from its bytes, where its header shows Mach-O.
  std::optional<SignatureRead> signature;
  if (header && header->header &&
      (header->header->format == BinaryHeader::Format::kMachO ||
       header->header->format == BinaryHeader::Format::kUniversal)) {
    if (const auto runner = in_time()) signature = ReadLibrarySignature(library, *runner);
  }
  const bool signature_told = signature && signature->image;

  std::vector<DoctorCheck> checks;
  checks.push_back(CheckFiles(layout, installed, program, signature ? &*signature : nullptr));
  checks.push_back(CheckLink(layout, installed, program));
  // The library's own checks are given whether or not they ran; SelectChecks
  // drops those that were not asked for.
  if (!not_judged.empty()) {
    checks.push_back(skipped("architecture", not_judged));
  } else {
    checks.push_back(header ? CheckArchitecture(library, *header, platform::ProcessArchitecture(),
                                                platform::NativeArchitecture(),
                                                platform::NativeBinaryFormat(), program)
                            : too_late("architecture"));
  }
  if (!not_judged.empty()) {
    checks.push_back(skipped("glibc", not_judged));
  } else {
    checks.push_back(glibc ? std::move(*glibc) : too_late("glibc"));
  }
  if (!not_loaded.empty()) {
    checks.push_back(skipped("load", not_loaded));
  } else {
    checks.push_back(query ? CheckLoad(*query) : too_late("load"));
  }
  // Whether programs that name the library by its bare name get it: FTDI's
  // Linux layout only, where that name is what they link.
  if (layout.kind == LayoutKind::kLinux && runs("loader")) {
    if (!not_loaded.empty()) {
      checks.push_back(skipped("loader", not_loaded));
    } else if (query && query->ran && !query->loaded) {
      checks.push_back(skipped("loader", "the library does not load (see load)"));
    } else if (const auto runner = in_time()) {
      const std::string expected = ExpectedLibrary(layout, installed);
      char link[PATH_MAX];
      char wanted[PATH_MAX];
      const bool link_names_library = realpath(layout.library_link.c_str(), link) != nullptr &&
                                      realpath(expected.c_str(), wanted) != nullptr &&
                                      std::string(link) == wanted;
      checks.push_back(CheckLoader(CheckLoaderFindsLibrary(layout, expected, *runner),
                                   link_names_library, program));
    } else {
      checks.push_back(too_late("loader"));
    }
  }
  if (!not_loaded.empty()) {
    checks.push_back(skipped("library-version", not_loaded));
  } else {
    checks.push_back(query ? CheckLibraryVersion(*query, link_version, program)
                           : too_late("library-version"));
  }
  // Drivers in place that load (or whose loading could not be tried) work
  // today, whatever the next install would meet.
  const bool drivers_work =
      InstalledInPlace(installed) && !glibc_refuses && (!query || !query->ran || query->loaded);
  // Each check below starts only while there is time left.
  const auto timed = [&in_time, &too_late, &checks, &runs](const char* id, const auto& run) {
    if (!runs(id)) return;
    if (const auto runner = in_time()) {
      checks.push_back(run(*runner));
    } else {
      checks.push_back(too_late(id));
    }
  };
  timed("permissions", [&](const QueryRunner&) {
    return CheckPermissions(layout, program, &installed, drivers_work);
  });
  timed("quarantine", [&](const QueryRunner&) { return CheckQuarantine(layout, program); });
  // ioreg's answer serves devices and accessory-approval.
  const bool ioreg = platform::NativeUsbListing() == platform::UsbListing::kIoreg;
  std::string ioreg_error;
  std::optional<std::string> ioreg_xml;
  timed("devices", [&](const QueryRunner&) {
    if (ioreg) {
      ioreg_xml = platform::ReadIoregUsbDevices(ioreg_error);
      return CheckIoregDevices(ioreg_xml, ioreg_error);
    }
    return CheckSysfsDevices(inputs.sysfs_root, inputs.dev_root);
  });
  // FTDI's Linux layout: the device rule the install lays, and udev to apply it.
  if (layout.kind == LayoutKind::kLinux) {
    timed("udev", [&](const QueryRunner&) {
      std::string error;
      const RuleState state = RuleAt(layout.udev_rule, UdevRuleText(layout), error);
      struct stat control {};
      return CheckUdevRule(layout.udev_rule, state, error,
                           lstat(layout.udev_control.c_str(), &control) == 0,
                           installed.state != InstalledDrivers::kMissing, program);
    });
  }
  if (!not_loaded.empty()) {
    checks.push_back(skipped("d2xx-devices", not_loaded));
  } else {
    checks.push_back(query ? CheckD2xxDevices(*query) : too_late("d2xx-devices"));
  }
  timed("payload", [&](const QueryRunner& runner) {
    return CheckPayload(layout, inputs.payload, runner, signature_told);
  });
  timed("app-payload", [&](const QueryRunner& runner) {
    return CheckAppPayload(layout, inputs.resources_dir, runner);
  });
  timed("other-copies", [&](const QueryRunner& runner) {
    std::vector<platform::LoaderVariable> variables = platform::LoaderVariables();
    std::map<std::string, std::string> set = LoaderEnvironment(variables);
    return CheckOtherCopies(
        layout, inputs.library_dirs.value_or(platform::LibraryDirectories()),
        inputs.payload_digests, platform::OsName() == "macOS", program, runner, &installed,
        {std::move(variables), std::move(set), platform::LoaderDefaultDirectories()});
  });
  timed("vcp-dext", [&](const QueryRunner&) {
    return CheckVcpDext(platform::OsName() == "macOS", kSystemExtensionsDb,
                        RunSystemExtensionsList);
  });
  timed("accessory-approval", [&](const QueryRunner&) {
    return CheckAccessoryApproval({.ioreg = ioreg,
                                   .cpu = platform::NativeArchitecture(),
                                   .os_version = platform::OsVersion()},
                                  ioreg_xml, ioreg_error);
  });
  timed("environment", [&](const QueryRunner&) {
    const std::vector<platform::LoaderVariable> loader = platform::LoaderVariables();
    return CheckEnvironment(loader, LoaderEnvironment(loader), layout);
  });
  if (inputs.app && runs_app) {
    const std::optional<QueryRunner> runner = in_time();
    if (!runner) {
      for (const char* id :
           {"app-architecture", "app-library-reference", "app-library-validation", "app-sandbox"}) {
        // cppcheck-suppress useStlAlgorithm
        checks.push_back(too_late(id));
      }
    } else {
      const AppAnalysis app = AnalyzeApp(*inputs.app, *runner);
      // The header read above, through the child as root.
      std::string no_header = "no library to examine";
      if (!header) no_header = late;
      if (header && !header->skipped.empty()) no_header = header->skipped;
      if (!not_judged.empty()) no_header = not_judged;
      const BinaryHeader library_header =
          header && header->header ? *header->header
                                   : BinaryHeader{.format = BinaryHeader::Format::kUnreadable,
                                                  .bits = 0,
                                                  .architectures = {},
                                                  .problem = no_header};
      checks.push_back(CheckAppArchitecture(app, library_header, platform::NativeArchitecture()));
      checks.push_back(CheckAppLibraryReference(app, library_header, layout));
      checks.push_back(CheckAppLibraryValidation(app, library_header));
      checks.push_back(CheckAppSandbox(app, library_header));
    }
  }
  NameSameCauses(checks, layout, installed);
  if (!inputs.checks.empty()) checks = SelectChecks(std::move(checks), inputs.checks, program);
  ReviewHints(checks, installed, bundled, program);
  return checks;
}

}  // namespace kravo
