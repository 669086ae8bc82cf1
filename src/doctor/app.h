// `kravo-drivers doctor --app PATH`: will this program load the installed
// D2XX, and if not, why? The program's file is read (never run or loaded);
// the checks compare what it says with the installed library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binfmt/binary_header.h"
#include "check.h"
#include "core/child_query.h"
#include "core/driver_layout.h"

namespace kravo {

// What was read of a program.
struct AppAnalysis {
  std::string path;        // as given
  std::string executable;  // the Mach-O file read: `path`, or a bundle's executable
  std::string problem;     // why the program could not be read; "" when it was
  MachOImage image;
};

// Reads the program at `path` in this process: a directory is an application
// bundle whose Info.plist names the executable (platform/bundle.h), anything
// else the Mach-O file itself. What the checks need is kept, small enough
// for a child's answer: the libraries named libftd2xx*, and entitlements
// reduced to the exemption from library validation.
[[nodiscard]] AppAnalysis AnalyzeAppHere(const std::string& path);

// AnalyzeAppHere for a process that may be root: as root the file is read
// only by `runner`'s clean child (the "app" query), and the findings come
// back as JSON; when that cannot be done `problem` says so.
[[nodiscard]] AppAnalysis AnalyzeApp(const std::string& path, const QueryRunner& runner);

// The findings as one JSON text and back; nullopt for text that is not such
// an object.
[[nodiscard]] std::string AppAnalysisToJson(const AppAnalysis& app);
[[nodiscard]] std::optional<AppAnalysis> AppAnalysisFromJson(std::string_view json_text);

// app-architecture: a slice of the program against the library's slices;
// `native` is the machine's CPU in Apple's spelling.
[[nodiscard]] DoctorCheck CheckAppArchitecture(const AppAnalysis& app, const BinaryHeader& library,
                                               const std::string& native);
// app-library-reference: how the program names libftd2xx, and whether dyld
// finds the installed library by that name.
[[nodiscard]] DoctorCheck CheckAppLibraryReference(const AppAnalysis& app,
                                                   const BinaryHeader& library,
                                                   const DriverLayout& layout);
// app-library-validation: whether the program's signature lets it load a
// library signed by another team.
[[nodiscard]] DoctorCheck CheckAppLibraryValidation(const AppAnalysis& app,
                                                    const BinaryHeader& library);

// The SDK version from which dyld stops falling back to /usr/local/lib for a
// bare library name: macOS 14.0.
inline constexpr uint32_t kSdkWithoutFallback = 0x000E0000;

}  // namespace kravo
