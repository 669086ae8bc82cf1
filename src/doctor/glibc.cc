#include "glibc.h"

#include <utility>

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kNotElf[] = "not an ELF file";

}  // namespace

DoctorCheck CheckGlibc(const std::string& library, const GlibcRead& read,
                       const GlibcSystem& system) {
  Json details = {{"library", library}, {"glibc", system.glibc}, {"snap", system.in_snap}};
  const auto with_details = [&details](DoctorCheck check) {
    check.details = std::move(details);
    return check;
  };
  if (system.os == "macOS") {
    return with_details(Make("glibc", CheckStatus::kSkip, "macOS has no glibc"));
  }
  if (system.glibc.empty()) {
    return with_details(Make("glibc", CheckStatus::kSkip, "this system's C library is not glibc"));
  }
  if (!read.needs) return with_details(Make("glibc", CheckStatus::kSkip, read.skipped));
  const GlibcNeeds& needs = *read.needs;
  details["read_as"] = read.read_as;
  details["needs"] = needs.versions;
  if (!needs.problem.empty()) details["problem"] = needs.problem;
  if (needs.problem == kNotElf) {
    return with_details(Make("glibc", CheckStatus::kSkip,
                             "not an ELF library, so no glibc versions (see architecture)"));
  }
  // Inside a snap this process runs on the snap's base, with its glibc.
  const std::string here = system.in_snap ? "this snap has " : "this system has ";
  const std::string snap_note =
      system.in_snap ? " (inside a snap, the snap's own glibc applies, not the system's)" : "";
  if (!needs.problem.empty()) {
    return with_details(Make("glibc", CheckStatus::kWarn,
                             "the library's glibc needs could not be read in full (" +
                                 needs.problem + "); " + here + system.glibc + snap_note));
  }
  const std::string highest = HighestGlibc(needs);
  details["highest"] = highest;
  if (highest.empty()) {
    return with_details(
        Make("glibc", CheckStatus::kOk,
             "libftd2xx needs no GLIBC version; " + here + system.glibc + snap_note));
  }
  const std::string summary = "libftd2xx needs GLIBC_" + highest + "; " + here + system.glibc;
  if (GlibcVersionLess(system.glibc, highest)) {
    return with_details(Make("glibc", CheckStatus::kFail, summary + snap_note));
  }
  return with_details(Make("glibc", CheckStatus::kOk, summary + snap_note));
}

}  // namespace kravo
