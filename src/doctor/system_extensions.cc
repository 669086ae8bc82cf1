#include "system_extensions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hints.h"
#include "platform/plist.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

// db.plist holds one entry per extension ever installed: a few kilobytes
// each.
constexpr size_t kMaxDbBytes = size_t{4} << 20;

// The regular file at `path`, at most `limit` bytes; nullopt with `error`.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit,
                                         std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  struct stat st {};
  bool done = false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
  } else {
    char buffer[65536];
    while (!done) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = path + ": " + std::strerror(errno);
        break;
      }
      done = n == 0;
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > limit) {
        error = path + ": larger than " + std::to_string(limit) + " bytes";
        break;
      }
    }
  }
  close(fd);
  if (!done) return std::nullopt;
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// How much an entry counts when one extension is listed more than once (an
// old version on its way out beside a new one): the one that acts wins.
int Weight(const std::string& state) {
  if (state == "activated_enabled") return 3;
  if (state == "activated_waiting_for_user") return 2;
  if (state == "terminated_waiting_to_uninstall_on_reboot") return 0;
  return 1;
}

}  // namespace

std::optional<std::vector<SystemExtension>> ParseSystemExtensionsDb(std::string_view xml,
                                                                    std::string& error) {
  const auto plist = platform::ParseXmlPlist(xml, error);
  if (!plist) return std::nullopt;
  const platform::PlistNode* extensions = plist->Find("extensions");
  if (extensions == nullptr || extensions->type != "array") {
    error = "no array of extensions in it";
    return std::nullopt;
  }
  std::vector<SystemExtension> found;
  for (const platform::PlistNode& entry : extensions->items) {
    if (entry.type != "dict") continue;
    SystemExtension extension{.identifier = entry.StringAt("identifier"),
                              .team_id = entry.StringAt("teamID"),
                              .state = entry.StringAt("state"),
                              .version = {},
                              .host_app = {}};
    if (const platform::PlistNode* version = entry.Find("bundleVersion")) {
      extension.version = version->StringAt("CFBundleShortVersionString");
    }
    if (const platform::PlistNode* container = entry.Find("container")) {
      extension.host_app = container->StringAt("bundlePath");
    }
    if (extension.host_app.empty()) {
      const std::string origin = entry.StringAt("originPath");
      const size_t app = origin.find(".app/");
      if (app != std::string::npos) extension.host_app = origin.substr(0, app + 4);
    }
    found.push_back(std::move(extension));
  }
  return found;
}

std::optional<std::vector<SystemExtension>> ParseSystemExtensionsList(std::string_view text,
                                                                      std::string& error) {
  bool counted = false;
  std::vector<SystemExtension> found;
  for (std::string_view line : Split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with("extension(s)")) counted = true;
    const std::vector<std::string_view> fields = Split(line, '\t');
    if (fields.size() < 6 || fields[0] == "enabled") continue;
    const std::string_view id_version = fields[3];
    const std::string_view state = fields[5];
    if (!state.starts_with('[') || !state.ends_with(']')) continue;
    SystemExtension extension;
    extension.team_id = std::string(fields[2]);
    const size_t open = id_version.find(" (");
    extension.identifier = std::string(id_version.substr(0, open));
    if (open != std::string_view::npos && id_version.ends_with(')')) {
      const std::string_view version = id_version.substr(open + 2, id_version.size() - open - 3);
      extension.version = std::string(version.substr(0, version.find('/')));
    }
    extension.state = std::string(state.substr(1, state.size() - 2));
    std::replace(extension.state.begin(), extension.state.end(), ' ', '_');
    found.push_back(std::move(extension));
  }
  if (!counted) {
    error = "its output has no count of extensions";
    return std::nullopt;
  }
  return found;
}

platform::CommandOutput RunSystemExtensionsList() {
  return platform::RunBoundedCommand({"/usr/bin/systemextensionsctl", "list"},
                                     {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"},
                                     std::chrono::seconds(10), size_t{1} << 20);
}

DoctorCheck CheckVcpDext(bool macos, const std::string& db_path,
                         const std::function<platform::CommandOutput()>& list) {
  if (!macos) {
    return Make("vcp-dext", CheckStatus::kSkip, "system extensions exist only on macOS");
  }
  Json details = {{"source", nullptr}};
  std::string db_error;
  std::optional<std::vector<SystemExtension>> extensions;
  if (const auto xml = ReadSmallFile(db_path, kMaxDbBytes, db_error)) {
    extensions = ParseSystemExtensionsDb(*xml, db_error);
    if (!extensions) db_error = db_path + ": " + db_error;
  }
  if (extensions) {
    details["source"] = db_path;
  } else {
    details["db_problem"] = db_error;
    const platform::CommandOutput run = list();
    std::string list_error;
    if (run.timed_out) {
      list_error = "systemextensionsctl did not finish in time";
    } else if (run.status != 0) {
      list_error = "systemextensionsctl list failed (status " + std::to_string(run.status) + ")";
    } else {
      extensions = ParseSystemExtensionsList(run.output, list_error);
      if (!extensions) list_error = "systemextensionsctl list: " + list_error;
    }
    if (!extensions) {
      DoctorCheck check =
          Make("vcp-dext", CheckStatus::kSkip, "cannot tell: " + db_error + "; " + list_error);
      details["list_problem"] = list_error;
      check.details = std::move(details);
      return check;
    }
    details["source"] = "systemextensionsctl list";
  }
  std::optional<SystemExtension> ftdi;
  Json listed = Json::array();
  for (const SystemExtension& extension : *extensions) {
    if (extension.identifier != kVcpDextId) continue;
    listed.push_back({{"identifier", extension.identifier},
                      {"team_id", extension.team_id},
                      {"state", extension.state},
                      {"version", extension.version},
                      {"host_app", extension.host_app}});
    if (!ftdi || Weight(extension.state) > Weight(ftdi->state)) ftdi = extension;
  }
  details["extensions"] = std::move(listed);
  DoctorCheck check;
  if (!ftdi) {
    check = Make("vcp-dext", CheckStatus::kOk, "FTDI's serial driver extension is not installed");
    check.details = std::move(details);
    return check;
  }
  const std::string name = std::string("FTDI's serial driver extension ") + kVcpDextId +
                           (ftdi->version.empty() ? "" : " " + ftdi->version);
  const std::string app = ftdi->host_app.empty() ? kVcpDextHostApp : ftdi->host_app;
  const std::string remove_app =
      "# remove its host app to remove it: in the Finder, move " + app +
      " to the Trash (macOS asks for an administrator's password), then plug the device in again";
  if (ftdi->state == "activated_enabled") {
    check = Make("vcp-dext", CheckStatus::kWarn,
                 name + " is active: it claims FTDI's devices before D2XX can open them");
    check.hint = {remove_app,
                  "# or keep it and use the device through its serial port (/dev/cu.usbserial-*) "
                  "instead of D2XX"};
  } else if (ftdi->state == "activated_waiting_for_user") {
    check = Make("vcp-dext", CheckStatus::kWarn,
                 name +
                     " is waiting for your approval in System Settings; once allowed, it claims "
                     "FTDI's devices before D2XX can open them");
    check.hint = {"# to keep D2XX working, do not allow it;", remove_app};
  } else if (ftdi->state == "terminated_waiting_to_uninstall_on_reboot") {
    check = Make("vcp-dext", CheckStatus::kOk,
                 name + " is being removed: it goes when the Mac restarts");
  } else {
    check = Make("vcp-dext", CheckStatus::kOk,
                 name + " is installed but not active (" + ftdi->state + ")");
  }
  check.details = std::move(details);
  return check;
}

}  // namespace kravo
