#include "d2xx_query.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/library_owner.h"

namespace kravo {
namespace {

// The few D2XX entry points used here, as FTDI's D2XX Programmer's Guide
// gives them. DWORD is 32 bits. FT_STATUS is read as 32 bits: its values are
// small, and whether ULONG is 32 or 64 bits wide, the low 32 bits of the
// return register hold it; FT_OK is 0.
using FtStatus = uint32_t;
using FtHandle = void*;
using GetLibraryVersionFn = FtStatus (*)(uint32_t* version);
using CreateDeviceInfoListFn = FtStatus (*)(uint32_t* count);
using GetDeviceInfoDetailFn = FtStatus (*)(uint32_t index, uint32_t* flags, uint32_t* type,
                                           uint32_t* id, uint32_t* location, void* serial,
                                           void* description, FtHandle* handle);
constexpr FtStatus kFtOk = 0;

// The guide's buffers are 16 bytes for the serial and 64 for the
// description; larger ones cost nothing and guard against a long string.
constexpr size_t kSerialBuffer = 64;
constexpr size_t kDescriptionBuffer = 128;
// More devices than this is a broken count, not a bus.
constexpr uint32_t kMaxDevices = 256;

std::string Bounded(const char* buffer, size_t size) {
  return std::string(buffer, std::find(buffer, buffer + size, '\0'));
}

template <typename Fn>
Fn Symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

void ListDevices(void* handle, D2xxQuery& query) {
  const auto create = Symbol<CreateDeviceInfoListFn>(handle, "FT_CreateDeviceInfoList");
  const auto detail = Symbol<GetDeviceInfoDetailFn>(handle, "FT_GetDeviceInfoDetail");
  if (create == nullptr || detail == nullptr) {
    query.list_error = "the library has no FT_CreateDeviceInfoList or FT_GetDeviceInfoDetail";
    return;
  }
  uint32_t count = 0;
  if (const FtStatus status = create(&count); status != kFtOk) {
    query.list_error = "FT_CreateDeviceInfoList failed with status " + std::to_string(status);
    return;
  }
  if (count > kMaxDevices) {
    query.list_error = "FT_CreateDeviceInfoList reported " + std::to_string(count) + " devices";
    return;
  }
  for (uint32_t index = 0; index < count; ++index) {
    D2xxDevice device;
    char serial[kSerialBuffer] = {};
    char description[kDescriptionBuffer] = {};
    FtHandle ignored = nullptr;
    const FtStatus status = detail(index, &device.flags, &device.type, &device.id, &device.location,
                                   serial, description, &ignored);
    if (status != kFtOk) {
      query.list_error = "FT_GetDeviceInfoDetail(" + std::to_string(index) +
                         ") failed with status " + std::to_string(status);
      return;
    }
    device.serial = Bounded(serial, sizeof serial);
    device.description = Bounded(description, sizeof description);
    query.devices.push_back(std::move(device));
  }
  query.listed = true;
}

}  // namespace

D2xxQuery QueryD2xxHere(const std::string& library) {
  D2xxQuery query;
  query.library = library;
  query.ran = true;
  dlerror();
  // Left open: the vendor's library may leave threads behind that must not
  // outlive its code.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = dlerror();
    query.load_error = message != nullptr ? message : "the loader gave no reason";
    return query;
  }
  query.loaded = true;
  if (const auto get_version = Symbol<GetLibraryVersionFn>(handle, "FT_GetLibraryVersion")) {
    uint32_t version = 0;
    if (const FtStatus status = get_version(&version); status == kFtOk) {
      query.version = version;
    } else {
      query.version_error = "FT_GetLibraryVersion failed with status " + std::to_string(status);
    }
  } else {
    query.version_error = "the library has no FT_GetLibraryVersion";
  }
  ListDevices(handle, query);
  return query;
}

D2xxQuery QueryD2xx(const std::string& library, const std::string& bundled_sha256,
                    const QueryRunner& runner) {
  using Outcome = platform::ChildRun::Outcome;
  if (geteuid() != 0) return QueryD2xxHere(library);
  D2xxQuery query;
  query.library = library;
  const LibraryOwner owner = WhoRunsLibrary(library, bundled_sha256);
  if (owner.missing) {
    query.ran = true;
    query.load_error = owner.reason;
    return query;
  }
  if (!owner.as) {
    query.skipped = "running as root, and the library is not run: " + owner.reason;
    return query;
  }
  const QueryAnswer answer = AskToRunLibrary(owner, runner, kQueryD2xx);
  if (answer.outcome == Outcome::kNotRun) {
    query.skipped = "running as root, and the library could not be loaded as " +
                    (answer.as.empty() ? std::string("another user") : answer.as) + ": " +
                    answer.reason;
    return query;
  }
  query.ran = true;
  query.ran_as = answer.as;
  if (answer.outcome != Outcome::kAnswered) {
    query.failed = answer.reason;
    return query;
  }
  auto parsed = D2xxQueryFromJson(answer.answer);
  if (!parsed || parsed->library != LibraryForChild(owner)) {
    query.failed = "it gave no answer the doctor understands";
    return query;
  }
  // The loader names what it was given; the user knows the file.
  if (const std::string given = LibraryForChild(owner); given != owner.file) {
    for (size_t at = 0; (at = parsed->load_error.find(given, at)) != std::string::npos;
         at += owner.file.size()) {
      parsed->load_error.replace(at, given.size(), owner.file);
    }
  }
  parsed->library = library;
  parsed->ran_as = answer.as;
  return *parsed;
}

std::string D2xxQueryToJson(const D2xxQuery& query) {
  nlohmann::json devices = nlohmann::json::array();
  std::transform(query.devices.begin(), query.devices.end(), std::back_inserter(devices),
                 [](const D2xxDevice& device) {
                   return nlohmann::json{
                       {"flags", device.flags},   {"type", device.type},
                       {"id", device.id},         {"location", device.location},
                       {"serial", device.serial}, {"description", device.description}};
                 });
  const nlohmann::json json = {
      {"library", query.library},
      {"ran", query.ran},
      {"skipped", query.skipped},
      {"loaded", query.loaded},
      {"load_error", query.load_error},
      {"version", query.version ? nlohmann::json(*query.version) : nlohmann::json(nullptr)},
      {"version_error", query.version_error},
      {"listed", query.listed},
      {"devices", devices},
      {"list_error", query.list_error},
  };
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<D2xxQuery> D2xxQueryFromJson(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    D2xxQuery query;
    query.library = json.at("library").get<std::string>();
    query.ran = json.at("ran").get<bool>();
    query.skipped = json.at("skipped").get<std::string>();
    query.loaded = json.at("loaded").get<bool>();
    query.load_error = json.at("load_error").get<std::string>();
    if (!json.at("version").is_null()) query.version = json.at("version").get<uint32_t>();
    query.version_error = json.at("version_error").get<std::string>();
    query.listed = json.at("listed").get<bool>();
    for (const auto& entry : json.at("devices")) {
      query.devices.push_back({entry.at("flags").get<uint32_t>(), entry.at("type").get<uint32_t>(),
                               entry.at("id").get<uint32_t>(), entry.at("location").get<uint32_t>(),
                               entry.at("serial").get<std::string>(),
                               entry.at("description").get<std::string>()});
    }
    query.list_error = json.at("list_error").get<std::string>();
    return query;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::array<int, 3>> DecodeLibraryVersion(uint32_t number) {
  if ((number >> 24) != 0) return std::nullopt;
  std::array<int, 3> parts{};
  for (int i = 0; i < 3; ++i) {
    const uint32_t byte = (number >> (8 * (2 - i))) & 0xff;
    const uint32_t tens = byte >> 4;
    const uint32_t ones = byte & 0x0f;
    if (tens > 9 || ones > 9) return std::nullopt;
    parts[static_cast<size_t>(i)] = static_cast<int>(tens * 10 + ones);
  }
  return parts;
}

std::string VersionString(const std::array<int, 3>& parts) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string D2xxDeviceTypeName(uint32_t type) {
  static constexpr const char* kNames[] = {
      "BM",    "AM",    "100AX",    "UNKNOWN", "2232C",     "232R",    "2232H",
      "4232H", "232H",  "X_SERIES", "4222H_0", "4222H_1_2", "4222H_3", "4222_PROG",
      "900",   "930",   "UMFTPD3A", "2233HP",  "4233HP",    "2232HP",  "4232HP",
      "233HP", "232HP", "2232HA",   "4232HA",
  };
  if (type < std::size(kNames)) return kNames[type];
  return "unknown (" + std::to_string(type) + ")";
}

}  // namespace kravo
