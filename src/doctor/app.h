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

// One of FTDI's libraries that the program links and that loads D2XX in
// turn (libft4222*, libMPSSE*, or a libftd2xx* that is not D2XX itself), as
// dyld finds it for the program.
struct AppCompanion {
  std::string name;  // the install name as the program writes it
  // The program's slices that name it and are led to `path`.
  std::vector<std::string> architectures;
  std::string path;  // the file dyld would load, normalised; "" when none was found
  // Why the file was not read ("" when it was): none was found, or it lies
  // outside the program's bundle.
  std::string problem;
  MachOImage image;  // its libraries reduced to libftd2xx*, no entitlements
};

// At most this many companions are read; the rest are only counted.
inline constexpr size_t kMaxAppCompanions = 8;

// What was read of a program.
struct AppAnalysis {
  std::string path;        // as given
  std::string executable;  // the Mach-O file read: `path`, or a bundle's executable
  std::string problem;     // why the program could not be read; "" when it was
  MachOImage image;
  // The folder a companion must lie in to be read: the bundle (the folder
  // above Contents/MacOS), or else the executable's own folder.
  std::string bundle;
  std::vector<AppCompanion> companions;
  size_t companions_not_read = 0;  // names beyond kMaxAppCompanions
};

// Reads the program at `path` in this process: a directory is an application
// bundle whose Info.plist names the executable (platform/bundle.h), anything
// else the Mach-O file itself. What the checks need is kept, small enough
// for a child's answer: the libraries named libftd2xx*, libft4222* and
// libMPSSE*, and entitlements reduced to the three the checks read. Each
// libft4222*, libMPSSE* or libftd2xx* library is followed as dyld would
// (@executable_path, @loader_path, @rpath through the slice's LC_RPATHs,
// an absolute path) to the first regular file, and read, with the same
// bounded reader, only when that file, links resolved, lies in the bundle.
// Only one level: a companion's own companions are not followed.
[[nodiscard]] AppAnalysis AnalyzeAppHere(const std::string& path);

// AnalyzeAppHere for a process that may be root: as root the file is read
// only by `runner`'s clean child (the "app" query), and the findings come
// back as JSON; when that cannot be done `problem` says so.
[[nodiscard]] AppAnalysis AnalyzeApp(const std::string& path, const QueryRunner& runner);

// The findings as one JSON text and back; nullopt for text that is not such
// an object.
[[nodiscard]] std::string AppAnalysisToJson(const AppAnalysis& app);
[[nodiscard]] std::optional<AppAnalysis> AppAnalysisFromJson(std::string_view json_text);

// app-architecture: a slice of the program against the library's slices,
// and each companion that loads D2XX against the slices those two share;
// `native` is the machine's CPU in Apple's spelling.
[[nodiscard]] DoctorCheck CheckAppArchitecture(const AppAnalysis& app, const BinaryHeader& library,
                                               const std::string& native);
// app-library-reference: how the program names libftd2xx, and whether dyld
// finds the installed library by that name; the same for each companion's
// own reference, named after the companion.
[[nodiscard]] DoctorCheck CheckAppLibraryReference(const AppAnalysis& app,
                                                   const BinaryHeader& library,
                                                   const DriverLayout& layout);
// app-library-validation: whether the program's signature lets it load a
// library signed by another team.
[[nodiscard]] DoctorCheck CheckAppLibraryValidation(const AppAnalysis& app,
                                                    const BinaryHeader& library);
// app-sandbox: whether the App Sandbox, if the program's entitlements ask
// for it, lets the program open a USB device.
[[nodiscard]] DoctorCheck CheckAppSandbox(const AppAnalysis& app, const BinaryHeader& library);

// The SDK version from which dyld stops falling back to /usr/local/lib for a
// bare library name: macOS 14.0.
inline constexpr uint32_t kSdkWithoutFallback = 0x000E0000;

}  // namespace kravo
