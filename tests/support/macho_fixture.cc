#include "macho_fixture.h"

namespace kravo::test_support {
namespace {

void Le32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void Be32(std::string& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void Pad(std::string& out, size_t alignment) {
  while (out.size() % alignment != 0) out += '\0';
}

// A load command whose string (an lc_str at offset 8 for rpaths, after the
// dylib struct for libraries) is `text`, padded to 8 bytes.
std::string StringCommand(uint32_t cmd, const std::string& text, bool dylib) {
  const uint32_t offset = dylib ? 24 : 12;
  std::string body;
  Le32(body, offset);
  if (dylib) {
    Le32(body, 2);           // timestamp
    Le32(body, 0x00010000);  // current version
    Le32(body, 0x00010000);  // compatibility version
  }
  body += text;
  body += '\0';
  std::string command;
  Le32(command, cmd);
  const size_t size = (8 + body.size() + 7) / 8 * 8;
  Le32(command, static_cast<uint32_t>(size));
  command += body;
  Pad(command, 8);
  return command;
}

// A CodeDirectory without hashes: the fields up to teamOffset (from
// version 0x20200 on), then the identifier and the Team ID.
std::string CodeDirectory(uint32_t flags, const MachOProgram& program) {
  const bool team_field = program.code_directory_version >= 0x20200;
  const uint32_t fields = team_field ? 52 : 44;
  std::string strings = program.identifier + '\0';
  uint32_t team_offset = 0;
  if (!program.team_id.empty()) {
    team_offset = fields + static_cast<uint32_t>(strings.size());
    strings += program.team_id;
    if (!program.team_id_unterminated) strings += '\0';
  }
  const uint32_t length = fields + static_cast<uint32_t>(strings.size());
  std::string blob;
  Be32(blob, 0xfade0c02);
  Be32(blob, length);
  Be32(blob, program.code_directory_version);
  Be32(blob, flags);
  Be32(blob, length);  // hashOffset: no hashes
  Be32(blob, fields);  // identOffset
  blob.resize(44, '\0');
  if (team_field) {
    Be32(blob, 0);  // scatterOffset
    Be32(blob, program.team_offset.value_or(team_offset));
  }
  return blob + strings;
}

}  // namespace

std::string MachOFile(const MachOProgram& program) {
  std::vector<std::string> commands;
  if (program.install_name) commands.push_back(StringCommand(0x0d, *program.install_name, true));
  for (const auto& [name, weak] : program.libraries) {
    commands.push_back(StringCommand(weak ? 0x80000018 : 0x0c, name, true));
  }
  for (const std::string& rpath : program.rpaths) {
    // cppcheck-suppress useStlAlgorithm
    commands.push_back(StringCommand(0x8000001c, rpath, false));
  }
  if (program.build_sdk) {
    std::string command;
    Le32(command, 0x32);
    Le32(command, 24);
    Le32(command, 1);  // macOS
    Le32(command, 0x000a0e00);
    Le32(command, *program.build_sdk);
    Le32(command, 0);  // no tools
    commands.push_back(command);
  }
  if (program.version_min_sdk) {
    std::string command;
    Le32(command, 0x24);
    Le32(command, 16);
    Le32(command, 0x000a0900);
    Le32(command, *program.version_min_sdk);
    commands.push_back(command);
  }
  std::string signature;
  if (program.code_flags) {
    std::vector<std::pair<uint32_t, std::string>> blobs = {
        {0, CodeDirectory(*program.code_flags, program)}};
    if (program.entitlements) {
      std::string blob;
      Be32(blob, 0xfade7171);
      Be32(blob, static_cast<uint32_t>(8 + program.entitlements->size()));
      blob += *program.entitlements;
      blobs.emplace_back(5, blob);
    }
    if (program.alternate_flags)
      blobs.emplace_back(0x1000, CodeDirectory(*program.alternate_flags, program));
    const uint32_t header = 12 + 8 * static_cast<uint32_t>(blobs.size());
    std::string index;
    std::string data;
    for (const auto& [slot, blob] : blobs) {
      Be32(index, slot);
      Be32(index, header + static_cast<uint32_t>(data.size()));
      data += blob;
    }
    Be32(signature, 0xfade0cc0);
    Be32(signature, header + static_cast<uint32_t>(data.size()));
    Be32(signature, static_cast<uint32_t>(blobs.size()));
    signature += index + data;
  }
  // The signature goes after the load commands, 16-byte aligned.
  size_t commands_size = 0;
  // cppcheck-suppress useStlAlgorithm
  for (const std::string& command : commands) commands_size += command.size();
  if (!signature.empty()) commands_size += 16;
  const size_t signature_offset = (32 + commands_size + 15) / 16 * 16;
  if (!signature.empty()) {
    std::string command;
    Le32(command, 0x1d);
    Le32(command, 16);
    Le32(command, static_cast<uint32_t>(signature_offset));
    Le32(command, static_cast<uint32_t>(signature.size()));
    commands.push_back(command);
  }

  std::string file;
  Le32(file, 0xfeedfacf);
  Le32(file, program.cpu);
  Le32(file, program.cpu == kCpuX86_64 ? 3 : 0);
  Le32(file, program.install_name ? 6 : 2);  // MH_DYLIB or MH_EXECUTE
  Le32(file, static_cast<uint32_t>(commands.size()));
  Le32(file, static_cast<uint32_t>(commands_size));
  Le32(file, 0x00200085);  // flags
  Le32(file, 0);
  for (const std::string& command : commands) file += command;
  if (!signature.empty()) {
    file.resize(signature_offset, '\0');
    file += signature;
  }
  return file;
}

std::string UniversalFile(const std::vector<std::string>& slices) {
  std::string file;
  Be32(file, 0xcafebabe);
  Be32(file, static_cast<uint32_t>(slices.size()));
  uint32_t offset = 0x1000;
  std::vector<uint32_t> offsets;
  for (const std::string& slice : slices) {
    // cputype and cpusubtype from the slice's own header.
    uint32_t cpu = 0;
    uint32_t subtype = 0;
    for (int i = 3; i >= 0; --i) {
      cpu = (cpu << 8) | static_cast<uint8_t>(slice[4 + i]);
      subtype = (subtype << 8) | static_cast<uint8_t>(slice[8 + i]);
    }
    Be32(file, cpu);
    Be32(file, subtype);
    Be32(file, offset);
    Be32(file, static_cast<uint32_t>(slice.size()));
    Be32(file, 12);  // 4096-byte alignment
    offsets.push_back(offset);
    offset += (static_cast<uint32_t>(slice.size()) + 0xfff) / 0x1000 * 0x1000;
  }
  for (size_t i = 0; i < slices.size(); ++i) {
    file.resize(offsets[i], '\0');
    file += slices[i];
  }
  return file;
}

std::string Entitlements(const std::string& key, bool value) {
  return Entitlements({{key, value}});
}

std::string Entitlements(const std::vector<std::pair<std::string, bool>>& entries) {
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>com.apple.security.get-task-allow</key>\n\t<true/>\n";
  for (const auto& [key, value] : entries) {
    plist += "\t<key>" + key + "</key>\n\t" + (value ? "<true/>" : "<false/>") + "\n";
  }
  return plist + "</dict>\n</plist>\n";
}

}  // namespace kravo::test_support
