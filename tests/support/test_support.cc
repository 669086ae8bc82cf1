#include "support/test_support.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "platform/subprocess.h"
#include "test_paths.h"

namespace kravo::test_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/kravo-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void WriteFile(const std::string& path, std::string_view contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void MakeSymlink(const std::string& target, const std::string& link) {
  fs::create_directories(fs::path(link).parent_path());
  if (symlink(target.c_str(), link.c_str()) != 0) {
    throw std::runtime_error("symlink " + link + ": " + std::strerror(errno));
  }
}

std::string LinkText(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::read_symlink(path, error);
  return error ? "<not a link>" : target.string();
}

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

namespace {

// "<what>" of a Snapshot line for `path`.
std::string WhatIsAt(const fs::path& path) {
  return fs::is_symlink(path)     ? "-> " + LinkText(path)
         : fs::is_directory(path) ? "dir"
                                  : ReadFile(path);
}

// "inode <n> mode <octal> owner <uid>:<gid>" of `path`, not following a link.
std::string InodeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "<missing>";
  std::ostringstream text;
  text << "inode " << st.st_ino << " mode " << std::oct << st.st_mode << std::dec << " owner "
       << st.st_uid << ":" << st.st_gid;
  return text.str();
}

}  // namespace

std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> entries;
  for (const std::string& entry : ListTree(root)) {
    // cppcheck-suppress useStlAlgorithm
    entries.push_back(entry + ": " + WhatIsAt(fs::path(root) / entry));
  }
  return entries;
}

std::vector<std::string> InodeSnapshot(const std::string& root) {
  std::vector<std::string> entries = {".: " + InodeOf(root)};
  for (const std::string& entry : ListTree(root)) {
    // NOLINTBEGIN(performance-inefficient-string-concatenation)
    const std::string path = root + "/" + entry;
    // NOLINTEND(performance-inefficient-string-concatenation)
    std::string what = WhatIsAt(path);
    // A file's bytes by size and hash, so that a failure stays readable.
    if (!fs::is_symlink(path) && !fs::is_directory(path)) {
      std::string summary = std::to_string(what.size());
      summary += " bytes, hash ";
      summary += std::to_string(std::hash<std::string>{}(what));
      what = std::move(summary);
    }
    std::string line = entry;
    line += ": ";
    line += InodeOf(path);
    line += " ";
    line += what;
    entries.push_back(std::move(line));
  }
  return entries;
}

std::string PayloadPath(std::string_view name) {
  return std::string(kPayloadDir) + "/" + std::string(name);
}

std::string Payload(std::string_view name) { return ReadFile(PayloadPath(name)); }

void InstallPayload(const DriverLayout& layout) {
  MakeDirs(layout.library_dir);
  MakeDirs(layout.include_dir);
  fs::copy_file(PayloadPath(layout.payload_library_name), layout.versioned_library);
  MakeSymlink(layout.versioned_library, layout.library_link);
  fs::copy_file(PayloadPath(layout.payload_header_name), layout.header);
  fs::copy_file(PayloadPath(layout.payload_types_header_name), layout.types_header);
}

std::string MakeBundleResources(const std::string& app) {
  std::string resources = app + "/Contents/Resources";
  MakeDirs(resources + "/d2xx");
  const DriverLayout& layout = FixedDriverLayout();
  for (const std::string* name : {&layout.payload_library_name, &layout.payload_header_name,
                                  &layout.payload_types_header_name}) {
    fs::copy_file(PayloadPath(*name), resources + "/d2xx/" + *name);
  }
  return resources;
}

WorldReadableBundle::WorldReadableBundle(const std::vector<std::string>& executables) {
  std::string pattern = "/tmp/kravo-bundle-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp under /tmp failed");
  root_ = pattern;
  const fs::perms dir_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  const fs::perms file_mode = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
  const std::string app = root_ + "/" + fs::path(kAppDir).filename().string();
  macos_dir_ = app + "/Contents/MacOS";
  MakeDirs(macos_dir_);
  MakeBundleResources(app);
  for (const std::string& name : executables) {
    fs::copy_file(std::string(kAppMacOSDir) + "/" + name, macos_dir_ + "/" + name);
    fs::permissions(macos_dir_ + "/" + name, dir_mode);
  }
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_directory()) {
      fs::permissions(entry.path(), dir_mode);
    } else if (fs::path(entry.path()).parent_path().filename() == "d2xx") {
      fs::permissions(entry.path(), file_mode);
    }
  }
  fs::permissions(root_, dir_mode);
}

WorldReadableBundle::~WorldReadableBundle() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

QueryRunner ReachableQueryRunner(std::chrono::milliseconds time_limit) {
  static const WorldReadableBundle bundle({"kravo-drivers"});
  return {.program = bundle.macos_dir() + "/kravo-drivers", .time_limit = time_limit};
}

id_t UnnamedId(int n) {
  static const std::vector<id_t> ids = [] {
    std::vector<id_t> found;
    for (id_t id = 4242; found.size() < 8 && id < 4242 + 100000; ++id) {
      if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) found.push_back(id);
    }
    return found;
  }();
  if (n < 0 || static_cast<size_t>(n) >= ids.size()) {
    throw std::out_of_range("no unnamed id number " + std::to_string(n));
  }
  return ids[static_cast<size_t>(n)];
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  had_value_ = old != nullptr;
  if (had_value_) old_value_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ProcessOutput RunCaptured(const std::vector<std::string>& argv) {
  TempDir scratch;
  const platform::ChildOutput files = {.stdout_path = scratch / "out",
                                       .stderr_path = scratch / "err"};
  ProcessOutput result;
  result.status = platform::RunProcess(argv, files);
  if (result.status == platform::kNotStarted) return result;
  result.out = ReadFile(files.stdout_path);
  result.err = ReadFile(files.stderr_path);
  return result;
}

std::vector<std::string> InCleanShell(const std::string& shell, const RootScript& script) {
  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  argv.insert(argv.end(), kRootShellEnvironment.begin(), kRootShellEnvironment.end());
  std::vector<std::string> shell_argv = RootShellArgv(script);
  shell_argv[0] = shell;
  argv.insert(argv.end(), shell_argv.begin(), shell_argv.end());
  return argv;
}

std::string Sha256Of(const std::string& path) {
  const ProcessOutput run = RunCaptured({"/usr/bin/sha256sum", "--", path});
  if (run.status != 0 || run.out.size() < 64) throw std::runtime_error("sha256sum " + path);
  return run.out.substr(0, 64);
}

DriverLayout WithDigestsOf(DriverLayout layout, const std::string& payload_dir) {
  layout.payload_library_sha256 = Sha256Of(payload_dir + "/" + layout.payload_library_name);
  layout.payload_header_sha256 = Sha256Of(payload_dir + "/" + layout.payload_header_name);
  layout.payload_types_header_sha256 =
      Sha256Of(payload_dir + "/" + layout.payload_types_header_name);
  return layout;
}

std::string EnterPrivateUsrLocal() {
#if !defined(__linux__)
  return "mount namespaces are Linux-only";
#else
  if (geteuid() != 0) return "needs root for a private mount namespace (CI runs as root)";
  if (unshare(CLONE_NEWNS) != 0)
    return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  if (mount("tmpfs", "/usr/local", "tmpfs", 0, "mode=0755") != 0) {
    return std::string("tmpfs on /usr/local: ") + std::strerror(errno);
  }
  return std::string();
#endif
}

std::string OverlayEtc(const std::string& scratch) {
#if !defined(__linux__)
  (void)scratch;
  return "mount namespaces are Linux-only";
#else
  if (mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
    return std::string("tmpfs on ") + scratch + ": " + std::strerror(errno);
  }
  fs::create_directory(scratch + "/upper");
  fs::create_directory(scratch + "/work");
  const std::string options =
      "lowerdir=/etc,upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
  if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
    return std::string("overlay on /etc: ") + std::strerror(errno);
  }
  return std::string();
#endif
}

void UnmountOverlayEtc(const std::string& scratch) {
#if defined(__linux__)
  umount2("/etc", MNT_DETACH);
  umount2(scratch.c_str(), MNT_DETACH);
#else
  (void)scratch;
#endif
}

bool PrivateUsrLocalRequired() {
#if defined(__linux__)
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
#else
  return false;
#endif
}

std::string FtdiTestLibraryDir(std::string& why_not) {
  std::string dir = kFtdiTestDir;
  if (dir.empty()) {
    why_not = "no folder for FTDI's Linux library was configured (KRAVO_FTDI_TEST_DIR)";
    return std::string();
  }
  struct stat info {};
  if (stat((dir + "/libftd2xx.so.1.4.24").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    why_not = "FTDI's Linux library is not in " + dir;
    return std::string();
  }
  return dir;
}

bool FtdiTestLibraryRequired() {
#if defined(__linux__) && defined(__x86_64__)
  return PrivateUsrLocalRequired();
#else
  return false;
#endif
}

}  // namespace kravo::test_support
