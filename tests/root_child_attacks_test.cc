// Root's `status` and `doctor` against another user's library. That user
// (an id no account has here) owns /usr/local/lib and /usr/local/include in a private mount
// namespace and plants what they like there; /usr/local stays root's. Root
// must never open or load what they planted, and the unprivileged child
// that does must hold nothing of root's: no terminal, no descriptors, no
// environment, no group 0, and no more than its time; it runs as whoever
// already controls the library, starts no process and leaves none behind,
// and runs this program's own file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/library_owner.h"
#include "core/load_check.h"
#include "core/payload_origin.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "doctor/doctor.h"
#include "platform/digest.h"
#include "platform/unprivileged.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::MakeSymlink;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::ScopedEnv;
using test_support::WriteFile;

const uid_t kAttacker = test_support::UnnamedId(0);
// A second user, for a library that two accounts can change.
const uid_t kNeighbour = test_support::UnnamedId(1);
// How the program names them, having no account to name them by.
const std::string kAttackerName = "uid " + std::to_string(kAttacker);
const std::string kNeighbourName = "uid " + std::to_string(kNeighbour);
const DriverLayout& layout = FixedDriverLayout();
const std::string kMarkers = "/usr/local/kravo-markers";
// A time limit for the rows that hang: long enough for a loaded machine to
// start a program, short enough to wait for.
constexpr std::chrono::milliseconds kShortLimit{1000};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void Chown(const std::string& path, uid_t who) {
  ASSERT_EQ(lchown(path.c_str(), who, who), 0) << path << ": " << std::strerror(errno);
}

// Puts `library` (a built fixture) at the versioned library's name behind
// the link, and both headers, all the attacker's.
void Plant(const std::string& library) {
  fs::copy_file(library, layout.versioned_library);
  MakeSymlink(layout.versioned_library, layout.library_link);
  WriteFile(layout.header, "header");
  WriteFile(layout.types_header, "types");
  for (const std::string* path :
       {&layout.versioned_library, &layout.library_link, &layout.header, &layout.types_header}) {
    Chown(*path, kAttacker);
  }
}

// The marker library's report, or "" when nothing loaded it.
std::string MarkerReport() {
  const std::string report = ReadFile(kMarkers + "/loaded");
  return report == "<missing>" ? "" : report;
}

// The process ids the sleeping library wrote that are still alive. SIGKILL
// takes a moment to end a process that is not one's child, so this waits up
// to 5 s for them to go.
std::vector<pid_t> LiveSleepers() {
  const auto alive = [](pid_t pid) {
    // A killed process may linger a moment as a zombie of init.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat != "<missing>" && paren != std::string::npos &&
           stat.compare(paren + 2, 1, "Z") != 0;
  };
  std::vector<pid_t> live;
  for (int tries = 0; tries < 500; ++tries) {
    live.clear();
    std::istringstream sleepers(ReadFile(kMarkers + "/sleepers"));
    for (pid_t pid = 0; sleepers >> pid;) {
      if (alive(pid)) live.push_back(pid);
    }
    if (live.empty()) break;
    usleep(10000);
  }
  return live;
}

// The built program, copied where the unprivileged user can reach it.
const std::string& Program() {
  static const test_support::WorldReadableBundle bundle({"kravo-drivers"});
  static const std::string program = bundle.macos_dir() + "/kravo-drivers";
  return program;
}

// What root's terminal shows of a run, and what is left in its input.
// execv's argument array over `words`, which must outlive it.
std::vector<char*> ExecArguments(std::vector<std::string>& words) {
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  // cppcheck-suppress useStlAlgorithm
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  return args;
}

struct TerminalRun {
  int status = -1;
  std::string output;
  std::string pending_input;  // what root's shell would read next
};

// Runs `argv` as root on a new pseudo-terminal that is its controlling
// terminal and its standard streams, as in root's interactive shell, with
// one more descriptor open that is not close-on-exec: a root-only file.
TerminalRun RunOnTerminal(const std::vector<std::string>& argv, const std::string& root_file) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave_name = ptsname(master);
  std::vector<std::string> words = argv;
  std::vector<char*> args = ExecArguments(words);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(120);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    const int held = open(root_file.c_str(), O_RDONLY);
    if (held < 0 || dup2(held, 9) < 0) _exit(121);
    execv(args[0], args.data());
    _exit(122);
  }
  // Root's shell's side: it keeps the terminal open, and reads what was
  // written until the program has ended.
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (bool ended = false;;) {
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    }
    if (ended) break;
    pollfd entry = {master, POLLIN, 0};
    poll(&entry, 1, 50);
    ended = waitpid(pid, &run.status, WNOHANG) == pid;
  }
  // Raw mode, so that a pushed line with no end shows too.
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  for (ssize_t n; (n = read(slave, buffer, sizeof buffer)) > 0;) {
    run.pending_input.append(buffer, static_cast<size_t>(n));
  }
  close(slave);
  close(master);
  return run;
}

// Runs `argv` as root with `root_file` open on descriptor `fd` (not
// close-on-exec) and the soft RLIMIT_NOFILE lowered to `soft_limit`, below
// `fd`, as a deployment agent that leaked a descriptor might. Returns the
// exit status.
int RunHoldingDescriptor(const std::vector<std::string>& argv, const std::string& root_file, int fd,
                         rlim_t soft_limit) {
  std::vector<std::string> words = argv;
  std::vector<char*> args = ExecArguments(words);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int std = 0; std < 3; ++std) dup2(null, std);
    const int held = open(root_file.c_str(), O_RDONLY);
    if (held < 0 || dup2(held, fd) < 0) _exit(121);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = soft_limit;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(122);
    execv(args[0], args.data());
    _exit(123);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// Runs `argv` as root under ptrace, its standard output into the file
// `output`, and calls `swap` when it first starts a process, before that
// process can exec anything; then lets both go on. Returns the exit status.
int RunSwappingAtFirstFork(const std::vector<std::string>& argv, const std::string& output,
                           const std::function<void()>& swap) {
  std::vector<std::string> words = argv;
  std::vector<char*> args = ExecArguments(words);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0) _exit(121);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(args[0], args.data());
    _exit(122);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at the exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  for (;;) {
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return status;
    const int event = status >> 16;
    if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
      unsigned long child = 0;
      ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child);
      swap();
      // The new process starts stopped and traced.
      int child_status = 0;
      waitpid(static_cast<pid_t>(child), &child_status, __WALL);
      ptrace(PTRACE_DETACH, static_cast<pid_t>(child), nullptr, nullptr);
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      break;
    }
    const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    // ptrace takes the signal to deliver as its data pointer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  waitpid(pid, &status, 0);
  return status;
}

// The line `status` prints for the load check.
std::string LoadsLine(const std::string& output) {
  const size_t start = output.find("loads: ");
  if (start == std::string::npos) return "";
  return output.substr(start, output.find('\n', start) - start);
}

// Why TIOCSTI cannot show anything here, or "".
std::string WhyNoTiocsti() {
  const std::string legacy = ReadFile("/proc/sys/dev/tty/legacy_tiocsti");
  if (legacy.starts_with("0")) {
    return "the kernel forbids TIOCSTI to unprivileged processes (dev.tty.legacy_tiocsti=0)";
  }
  return "";
}

// Another account's process that watches `file` and, once processes that
// only read it have closed it `closes` times, renames `replacement` over it,
// as a user who may write the folder can. It runs as `uid` in group `gid`
// alone, and is killed when the object goes.
class Swapper {
 public:
  Swapper(uid_t uid, gid_t gid, const std::string& file, const std::string& replacement,
          int closes) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const gid_t groups[] = {gid};
      if (setgroups(1, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
      const int watch = inotify_init1(IN_CLOEXEC);
      if (watch < 0 || inotify_add_watch(watch, file.c_str(), IN_CLOSE_NOWRITE) < 0) _exit(2);
      (void)!write(ready[1], "r", 1);
      close(ready[1]);
      alignas(inotify_event) char events[4096];
      for (int seen = 0;;) {
        const ssize_t n = read(watch, events, sizeof events);
        if (n <= 0) _exit(3);
        for (ssize_t at = 0; at < n;) {
          inotify_event event{};
          std::memcpy(&event, events + at, sizeof event);
          if ((event.mask & IN_CLOSE_NOWRITE) != 0) ++seen;
          at += static_cast<ssize_t>(sizeof event + event.len);
        }
        if (seen >= closes) _exit(rename(replacement.c_str(), file.c_str()) == 0 ? 0 : 4);
      }
    }
    close(ready[1]);
    char byte = 0;
    watching_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Swapper() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  // Whether the watch was in place before the constructor returned.
  bool watching() const { return watching_; }

 private:
  pid_t pid_ = -1;
  bool watching_ = false;
};

// Root's install of the bundled library in a fresh /usr/local/lib of root's,
// with the link.
void InstallBundledLibrary() {
  fs::remove_all(layout.library_dir);
  fs::create_directory(layout.library_dir);
  fs::copy_file(test_support::PayloadPath("libftd2xx.1.4.30.dylib"), layout.versioned_library);
  fs::permissions(layout.versioned_library, fs::perms(0644));
  MakeSymlink(layout.versioned_library, layout.library_link);
}

struct Row {
  const char* name;
  std::function<void()> run;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class RootChildAttacksTest : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { skip_reason_ = test_support::EnterPrivateUsrLocal(); }

  void SetUp() override {
    if (!skip_reason_.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(skip_reason_);
    for (const std::string& entry : test_support::ListTree(layout.prefix_dir)) {
      fs::remove_all(layout.prefix_dir + "/" + entry);
    }
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0755), 0);
    for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
      fs::create_directory(*dir);
      Chown(*dir, kAttacker);
    }
    fs::create_directory(kMarkers);
    fs::permissions(kMarkers, fs::perms::all | fs::perms::sticky_bit);
    for (const char* name : {"/sleepers", "/escape"}) {
      WriteFile(kMarkers + name, "");
      ASSERT_EQ(chmod((kMarkers + name).c_str(), 0666), 0);
    }
  }

  static inline std::string skip_reason_;
};

TEST_P(RootChildAttacksTest, Row) { GetParam().run(); }

// A root-only file, for rows that must never show its bytes. It starts as a
// universal binary would, so that its next four bytes would show as a count.
constexpr char kSecret[] = "\xca\xfe\xba\xbeSECRET, root's alone\n";
std::string RootOnlySecret() {
  const std::string dir = "/usr/local/root-only";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0700);
  WriteFile(dir + "/secret", kSecret);
  chmod((dir + "/secret").c_str(), 0600);
  return dir + "/secret";
}

// The doctor's architecture check, run as root against whatever is at the
// library's name; a child that hangs is stopped after kShortLimit.
DoctorCheck ArchitectureAsRoot() {
  const std::vector<DoctorCheck> checks =
      RunDoctor({.layout = layout, .runner = test_support::ReachableQueryRunner(kShortLimit)});
  EXPECT_EQ(checks[2].id, "architecture");
  return checks[2];
}

const Row kRows[] = {
    {"child_holds_no_terminal_descriptor_environment_or_group_0",
     [] {
       Plant(KRAVO_MARKER_LIBRARY);
       // sudo from a user whose group is 0: the child must not keep it.
       const ScopedEnv uid("SUDO_UID", std::to_string(kAttacker));
       const ScopedEnv gid("SUDO_GID", "0");
       const ScopedEnv secret("KRAVO_ROOT_SECRET", "exported by root's shell");
       const TerminalRun run = RunOnTerminal({Program(), "status"}, RootOnlySecret());
       EXPECT_TRUE(WIFEXITED(run.status)) << run.output;
       const std::string report = MarkerReport();
       ASSERT_NE(report, "") << "the library was not loaded at all: " << run.output;
       // The library is the attacker's, so it runs as them; they have no
       // entry in the user database, so in nobody's group, never group 0.
       const std::string attacker = std::to_string(kAttacker);
       const std::string nogroup = std::to_string(platform::NobodyIdentity().value().gid);
       EXPECT_TRUE(Contains(report, "ids " + attacker + " " + attacker + " " + nogroup + " " +
                                        nogroup + " groups " + nogroup + "\n"))
           << report;
       EXPECT_TRUE(Contains(report, "session own\n")) << report;
       EXPECT_TRUE(Contains(report, "tty none\n")) << report;
       // The standard streams are /dev/null, 3 is the answer pipe, and
       // root's descriptor 9 is gone.
       EXPECT_TRUE(Contains(report, "descriptors 0=null 1=null 2=null 3\n")) << report;
       EXPECT_TRUE(Contains(report, "environment 0\n")) << report;
     }},
    {"tiocsti_from_roots_terminal_runs_nothing_as_root",
     [] {
       if (const std::string why = WhyNoTiocsti(); !why.empty()) GTEST_SKIP() << why;
       Plant(KRAVO_MARKER_LIBRARY);
       const TerminalRun run = RunOnTerminal({Program(), "status"}, RootOnlySecret());
       ASSERT_NE(MarkerReport(), "") << run.output;
       EXPECT_TRUE(Contains(MarkerReport(), "injected no\n")) << MarkerReport();
       EXPECT_EQ(run.pending_input, "") << "root's shell would run this next";
       EXPECT_FALSE(Contains(run.output, "kravo-injected")) << run.output;
     }},
    {"a_constructor_that_never_returns_is_stopped_with_its_process_group",
     [] {
       Plant(KRAVO_SLEEPING_LIBRARY);
       const LoadCheck load =
           CheckLoadWithoutRoot(layout, test_support::ReachableQueryRunner(kShortLimit));
       EXPECT_EQ(load.result, LoadCheck::Result::kDoesNotLoad);
       EXPECT_EQ(load.detail, kAttackerName + ": it did not finish within 1 s and was stopped");
       EXPECT_FALSE(ReadFile(kMarkers + "/sleepers").empty()) << "the library never ran";
       EXPECT_EQ(LiveSleepers(), std::vector<pid_t>{}) << "left running";
     }},
    {"a_fifo_at_the_librarys_name_stops_neither_status_nor_doctor",
     [] {
       ASSERT_EQ(mkfifo(layout.versioned_library.c_str(), 0666), 0);
       Chown(layout.versioned_library, kAttacker);
       MakeSymlink(layout.versioned_library, layout.library_link);
       // No regular file, so nothing is loaded at all.
       const LoadCheck load =
           CheckLoadWithoutRoot(layout, test_support::ReachableQueryRunner(kShortLimit));
       EXPECT_EQ(load.result, LoadCheck::Result::kSkipped);
       EXPECT_EQ(load.detail, "not run: " + layout.versioned_library + " is not a regular file");
       const DoctorCheck architecture = ArchitectureAsRoot();
       EXPECT_EQ(architecture.status, CheckStatus::kFail);
       // The header reader opens it without blocking and refuses it.
       EXPECT_EQ(architecture.summary, "library header unreadable (not a regular file)");
     }},
    {"doctor_never_reads_a_root_only_file_behind_the_link",
     [] {
       MakeSymlink(RootOnlySecret(), layout.library_link);
       Chown(layout.library_link, kAttacker);
       const DoctorCheck architecture = ArchitectureAsRoot();
       EXPECT_EQ(architecture.status, CheckStatus::kFail);
       EXPECT_EQ(architecture.summary,
                 "library header unreadable (cannot open: Permission denied)");
       EXPECT_EQ(architecture.details["read_as"], "nobody");
     }},
    {"doctor_never_reads_a_root_only_file_hard_linked_in",
     [] {
       // Hard links are no links to O_NOFOLLOW, and the real library is one.
       ASSERT_EQ(link(RootOnlySecret().c_str(), layout.versioned_library.c_str()), 0);
       MakeSymlink(layout.versioned_library, layout.library_link);
       const DoctorCheck architecture = ArchitectureAsRoot();
       EXPECT_EQ(architecture.status, CheckStatus::kFail);
       EXPECT_EQ(architecture.summary,
                 "library header unreadable (cannot open: Permission denied)");
       // As root it would read "SECR": "universal header with 1397048146 slices".
       EXPECT_FALSE(Contains(architecture.summary, "1397048146"));
     }},
    {"doctor_never_opens_a_device_behind_the_link",
     [] {
       // A device only root may open: root would read nothing from it, the
       // user is refused.
       const std::string device = "/usr/local/root-device";
       ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
       MakeSymlink(device, layout.library_link);
       Chown(layout.library_link, kAttacker);
       const DoctorCheck architecture = ArchitectureAsRoot();
       EXPECT_EQ(architecture.summary,
                 "library header unreadable (cannot open: Permission denied)");
     }},
    {"doctor_tells_nothing_of_root_only_files_hard_linked_as_copies_headers_or_library",
     [] {
       // Root could read each of these; the user cannot. Whether the library
       // is the stand-in, another copy's architectures and the headers'
       // digests would each give something of the secret away.
       const std::string secret = RootOnlySecret();
       for (const std::string* path : {&layout.versioned_library, &layout.header}) {
         ASSERT_EQ(link(secret.c_str(), path->c_str()), 0) << *path;
       }
       // The copy: a root-only file that starts as a 64-bit x86_64 Mach-O.
       const std::string thin = "/usr/local/root-only/thin";
       WriteFile(thin, std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01\x03\x00\x00\x00", 12) +
                           std::string(20, '\0'));
       ASSERT_EQ(chmod(thin.c_str(), 0600), 0);
       const std::string copy = layout.library_dir + "/libftd2xx.1.4.99.dylib";
       ASSERT_EQ(link(thin.c_str(), copy.c_str()), 0);
       MakeSymlink(layout.versioned_library, layout.library_link);
       const PayloadOrigin origin{PayloadKind::kStandin, platform::Sha256Hex(kSecret)};
       const std::vector<DoctorCheck> checks =
           RunDoctor({.layout = layout,
                      .runner = test_support::ReachableQueryRunner(kShortLimit),
                      .payload = origin,
                      .library_dirs = std::vector<std::string>{layout.library_dir},
                      .payload_digests = {platform::Sha256Hex(kSecret), ""}});
       for (const DoctorCheck& check : checks) {
         SCOPED_TRACE(check.id);
         if (check.id == "payload") {
           EXPECT_EQ(check.details["installed_is_standin"], false);
         } else if (check.id == "other-copies") {
           ASSERT_EQ(check.details["copies"].size(), 1u) << check.details.dump();
           EXPECT_EQ(check.details["copies"][0]["architectures"], nlohmann::ordered_json::array());
           EXPECT_EQ(check.details["headers"][0]["sha256"], nullptr) << check.details.dump();
           EXPECT_EQ(check.details["headers"][0]["bundled"], nullptr) << check.details.dump();
         }
       }
     }},
    {"control_characters_in_names_and_link_texts_print_escaped",
     [] {
       // ESC, CR and C1's CSI (C2 9B) in a link's text and in a file name,
       // each forging a line of the report.
       const std::string forged =
           "\x1b[2K\r[ ok ] permissions: fine\xc2\x9b"
           "2K";
       const std::string escaped = "\\x1b[2K\\x0d[ ok ] permissions: fine\\xc2\\x9b2K";
       WriteFile(layout.library_dir + "/libftd2xx." + forged + ".dylib", "");
       WriteFile(layout.library_dir + "/libftd2xx.1.4.30.dylib" + forged, "");
       MakeSymlink("libftd2xx.1.4.30.dylib" + forged, layout.library_link);
       for (const std::vector<std::string>& command :
            {std::vector<std::string>{"status"}, {"doctor"}, {"doctor", "--report"}}) {
         SCOPED_TRACE(command.back());
         std::vector<std::string> argv = {Program()};
         argv.insert(argv.end(), command.begin(), command.end());
         const ProcessOutput run = RunCaptured(argv);
         for (const std::string raw : {"\x1b", "\r", "\xc2\x9b"}) {
           EXPECT_FALSE(Contains(run.out, raw)) << run.out;
         }
         EXPECT_TRUE(Contains(run.out, "libftd2xx.1.4.30.dylib" + escaped)) << run.out;
       }
       // With a good link other-copies names the other library, escaped.
       fs::remove(layout.library_dir + "/libftd2xx.1.4.30.dylib" + forged);
       fs::remove(layout.library_link);
       MakeSymlink(layout.versioned_library, layout.library_link);
       WriteFile(layout.versioned_library, "library");
       const std::string doctor = RunCaptured({Program(), "doctor"}).out;
       EXPECT_TRUE(Contains(doctor,
                            "[warn] other-copies: other D2XX libraries: "
                            "/usr/local/lib/libftd2xx." +
                                escaped + ".dylib"))
           << doctor;
       EXPECT_FALSE(Contains(doctor, "\x1b")) << doctor;
       // The report: a name with "|", backticks and a line feed breaks
       // neither its table nor its code blocks.
       WriteFile(
           layout.library_dir + "/libftd2xx.\n| forged | ok | fine |\n```\n" + forged + ".dylib",
           "");
       const std::string report = RunCaptured({Program(), "doctor", "--report"}).out;
       EXPECT_FALSE(Contains(report, "\x1b")) << report;
       EXPECT_FALSE(Contains(report, "\n| forged")) << report;
       const size_t table = report.find("| check | status | summary |\n| --- | --- | --- |\n");
       ASSERT_NE(table, std::string::npos) << report;
       std::istringstream lines(report.substr(table));
       std::string line;
       std::getline(lines, line);
       std::getline(lines, line);
       int rows = 0;
       while (std::getline(lines, line) && !line.empty()) {
         ++rows;
         int cells = 0;
         for (size_t i = 0; i < line.size(); ++i) {
           if (line[i] == '\\') {
             ++i;
           } else if (line[i] == '|') {
             ++cells;
           }
         }
         EXPECT_EQ(cells, 4) << line;
       }
       EXPECT_EQ(rows, 16) << report;
       // Every fence that opens a block is closed by the same fence.
       std::istringstream blocks(report);
       std::string fence;
       while (std::getline(blocks, line)) {
         if (fence.empty() && line.starts_with("```")) {
           fence = line.substr(0, line.find_first_not_of('`'));
         } else if (!fence.empty() && line == fence) {
           fence.clear();
         }
       }
       EXPECT_EQ(fence, "") << report;
     }},
    {"a_link_text_makes_no_8_bit_control_and_no_markdown",
     [] {
       // A lone 0x9b is CSI to an 8-bit terminal (xterm under LANG=C, the
       // Linux console without UTF-8): this erases the line, goes back to
       // its start and writes a forged one. The rest is Markdown that
       // GitHub renders, in an issue, as links, bold and strike-through.
       const std::string forged =
           "\x9b"
           "2K\x9b"
           "1GFORGED: all installed and intact\x9b"
           "8m";
       const std::string markdown =
           " **D2XX should work** ~~FAIL~~ https://evil.example/fix www.evil.example "
           "help@evil.example @kravo _x_";
       WriteFile(layout.versioned_library, "library");
       WriteFile(layout.header, "header");
       WriteFile(layout.types_header, "types");
       MakeSymlink("libftd2xx.1.4.30.dylib" + forged + markdown, layout.library_link);
       Chown(layout.library_link, kAttacker);
       for (const std::vector<std::string>& command :
            {std::vector<std::string>{"status"}, {"doctor"}, {"doctor", "--report"}}) {
         SCOPED_TRACE(command.back());
         std::vector<std::string> argv = {Program()};
         argv.insert(argv.end(), command.begin(), command.end());
         const ProcessOutput run = RunCaptured(argv);
         // Every byte 0x80 to 0x9f is part of a well-formed UTF-8 character.
         for (const std::string* output : {&run.out, &run.err}) {
           EXPECT_TRUE(IsUtf8(*output)) << *output;
           EXPECT_FALSE(Contains(*output, "\x9b")) << *output;
         }
         EXPECT_TRUE(Contains(run.out, "\\x9b2K\\x9b1GFORGED: all installed and intact\\x9b8m"))
             << run.out;
       }
       const test_support::TempDir dir;
       WriteFile(dir / "report.md", RunCaptured({Program(), "doctor", "--report"}).out);
       const ProcessOutput html =
           RunCaptured({KRAVO_CMARK_GFM, "--unsafe", "-e", "table", "-e", "autolink", "-e",
                        "strikethrough", dir / "report.md"});
       ASSERT_EQ(html.status, 0) << html.err;
       EXPECT_TRUE(Contains(html.out, "https://evil.example/fix www.evil.example")) << html.out;
       for (const char* element : {"<a ", "<em>", "<del>"}) {
         EXPECT_FALSE(Contains(html.out, element)) << element << "\n" << html.out;
       }
       // The verdict's, and no other.
       EXPECT_EQ(html.out.find("<strong>"), html.out.rfind("<strong>")) << html.out;
     }},
    {"a_link_to_a_root_only_file_gets_no_hint_that_widens_it_nor_shows_its_mode",
     [] {
       // The attacker owns /usr/local/lib and links the versioned name to a
       // root-only file; pasted, `sudo chmod a+r` would give it to everyone.
       const std::string secret = RootOnlySecret();
       MakeSymlink(secret, layout.versioned_library);
       MakeSymlink(layout.versioned_library, layout.library_link);
       WriteFile(layout.header, "header");
       WriteFile(layout.types_header, "types");
       for (const std::string* path : {&layout.versioned_library, &layout.library_link}) {
         Chown(*path, kAttacker);
       }
       const ProcessOutput text = RunCaptured({Program(), "doctor"});
       EXPECT_TRUE(Contains(text.out,
                            "/usr/local/lib/libftd2xx.1.4.30.dylib is a link, not the installed "
                            "file"))
           << text.out;
       for (const char* never : {"chmod a+", "chmod +", "chmod o+", "chmod g+", "xattr", "0600"}) {
         EXPECT_FALSE(Contains(text.out, never)) << never << "\n" << text.out;
       }
       const auto json = nlohmann::json::parse(RunCaptured({Program(), "doctor", "--json"}).out);
       EXPECT_FALSE(Contains(json.dump(), "0600")) << json.dump();
       for (const auto& check : json["checks"]) {
         // One cause, one finding: files names the link, and its fix is the
         // install, which replaces it by rename.
         if (check["id"] == "files") {
           EXPECT_TRUE(Contains(check["summary"], "is a link, not the installed file"))
               << check.dump();
           EXPECT_EQ(check["hint"], ShellQuote(Program()) + " install --force") << check.dump();
         }
         if (check["id"] != "permissions") continue;
         EXPECT_EQ(check["details"]["files"][0],
                   nlohmann::json(
                       {{"path", layout.versioned_library}, {"kind", "link"}, {"target", secret}}));
       }
       struct stat st {};
       ASSERT_EQ(stat(secret.c_str(), &st), 0);
       EXPECT_EQ(st.st_mode & 07777, 0600u);
     }},
    {"a_program_in_a_folder_the_user_cannot_enter_still_runs_its_own_file",
     [] {
       // A copy in a folder only root can enter, like an app in a 0700 home
       // folder: the child runs the file root runs, not a path.
       const test_support::TempDir hidden;
       const std::string program = hidden / "kravo-drivers";
       fs::copy_file(Program(), program);
       Plant(KRAVO_MARKER_LIBRARY);
       const ProcessOutput run = RunCaptured({program, "status"});
       EXPECT_EQ(LoadsLine(run.out), "loads: yes (checked as " + kAttackerName + ")") << run.out;
       EXPECT_NE(MarkerReport(), "");
     }},
    {"descriptors_above_the_soft_limit_are_closed_too",
     [] {
       Plant(KRAVO_MARKER_LIBRARY);
       // 77 above a soft limit of 32; 4, where a child that is handed the
       // library's descriptor finds it, when there is none to hand.
       for (const auto& [fd, soft_limit] : {std::pair<int, rlim_t>{77, 32}, {4, 1024}}) {
         SCOPED_TRACE(fd);
         fs::remove(kMarkers + "/loaded");
         const int status =
             RunHoldingDescriptor({Program(), "status"}, RootOnlySecret(), fd, soft_limit);
         EXPECT_TRUE(WIFEXITED(status)) << status;
         const std::string report = MarkerReport();
         ASSERT_NE(report, "") << "the library was not loaded at all";
         EXPECT_TRUE(Contains(report, "descriptors 0=null 1=null 2=null 3\n")) << report;
       }
     }},
    {"the_library_runs_only_as_the_one_account_that_controls_it",
     [] {
       const struct {
         const char* name;
         const char* library;  // fixture put in place
         uid_t dir_owner;
         uid_t file_owner;
         std::string loads;   // the line status prints
         std::string ran_as;  // the marker's ids, or "" when the library must not run
       } cases[] = {
           {"the attacker's library in their folder", KRAVO_MARKER_LIBRARY, kAttacker, kAttacker,
            "loads: yes (checked as " + kAttackerName + ")", std::to_string(kAttacker)},
           {"the attacker's library in root's folder", KRAVO_MARKER_LIBRARY, 0, kAttacker,
            "loads: yes (checked as " + kAttackerName + ")", std::to_string(kAttacker)},
           {"root's file in the attacker's folder", KRAVO_MARKER_LIBRARY, kAttacker, 0,
            "loads: yes (checked as " + kAttackerName + ")", std::to_string(kAttacker)},
           {"root's library that the app does not carry", KRAVO_MARKER_LIBRARY, 0, 0,
            "loads: skipped (not run: the library is root's and not the one this app carries)", ""},
           {"a neighbour's library in the attacker's folder", KRAVO_MARKER_LIBRARY, kAttacker,
            kNeighbour,
            "loads: skipped (not run: " + kNeighbourName + " and " + kAttackerName +
                " can each change /usr/local/lib/libftd2xx.1.4.30.dylib, so it runs as neither)",
            ""},
           {"the library the app carries, root's", nullptr, 0, 0, "loads: yes (checked as nobody)",
            ""},
       };
       for (const auto& c : cases) {
         SCOPED_TRACE(c.name);
         fs::remove_all(layout.library_dir);
         fs::create_directory(layout.library_dir);
         Chown(layout.library_dir, c.dir_owner);
         fs::remove(kMarkers + "/loaded");
         fs::copy_file(c.library != nullptr ? std::string(c.library)
                                            : test_support::PayloadPath("libftd2xx.1.4.30.dylib"),
                       layout.versioned_library);
         fs::permissions(layout.versioned_library, fs::perms(0755));
         MakeSymlink(layout.versioned_library, layout.library_link);
         Chown(layout.versioned_library, c.file_owner);
         Chown(layout.library_link, c.dir_owner);
         const ScopedEnv no_sudo("SUDO_UID", "");
         const ProcessOutput run = RunCaptured({Program(), "status"});
         EXPECT_EQ(LoadsLine(run.out), c.loads) << run.out << run.err;
         const std::string report = MarkerReport();
         if (c.ran_as.empty()) {
           EXPECT_EQ(report, "") << "the library ran";
         } else {
           EXPECT_TRUE(Contains(report, "ids " + c.ran_as + " " + c.ran_as + " ")) << report;
         }
       }
     }},
    {"a_process_the_library_starts_does_not_outlive_the_check",
     [] {
       // Root's own folder and file, with the bytes this layout carries, as
       // after an install: the check runs as nobody, with no SUDO_UID.
       fs::remove_all(layout.library_dir);
       fs::create_directory(layout.library_dir);
       fs::copy_file(KRAVO_ESCAPING_LIBRARY, layout.versioned_library);
       MakeSymlink(layout.versioned_library, layout.library_link);
       DriverLayout carried = layout;
       carried.payload_library_sha256 = platform::Sha256FileHex(KRAVO_ESCAPING_LIBRARY).value();
       const ScopedEnv no_sudo("SUDO_UID", "");
       const LoadCheck load =
           CheckLoadWithoutRoot(carried, test_support::ReachableQueryRunner(kShortLimit));
       EXPECT_EQ(load.result, LoadCheck::Result::kLoads) << load.detail;
       EXPECT_EQ(load.detail, "nobody");
       EXPECT_EQ(ReadFile(kMarkers + "/escape"), "fork Resource temporarily unavailable\n")
           << "the library did not run, or could start a process";
       EXPECT_EQ(LiveSleepers(), std::vector<pid_t>{}) << "left running";
     }},
    {"a_program_put_at_its_path_meanwhile_is_not_what_the_child_runs",
     [] {
       // An app folder the attacker owns, and root's install of the bundled
       // library, which the check runs as nobody.
       const std::string app = "/usr/local/app";
       fs::create_directory(app);
       const std::string program = app + "/kravo-drivers";
       fs::copy_file(Program(), program);
       Chown(app, kAttacker);
       Chown(program, kAttacker);
       fs::remove_all(layout.library_dir);
       fs::create_directory(layout.library_dir);
       fs::copy_file(test_support::PayloadPath("libftd2xx.1.4.30.dylib"), layout.versioned_library);
       MakeSymlink(layout.versioned_library, layout.library_link);
       const ScopedEnv no_sudo("SUDO_UID", "");
       const std::string swapped = kMarkers + "/swapped";
       // Once root's kravo-drivers runs, the attacker moves it aside and puts
       // their own program at its name.
       const std::string output = "/usr/local/status-output";
       const int status = RunSwappingAtFirstFork({program, "status"}, output, [&] {
         fs::rename(program, program + ".moved");
         WriteFile(program, "#!/bin/sh\n/usr/bin/id -u >" + swapped + "\n");
         fs::permissions(program, fs::perms(0755));
         Chown(program, kAttacker);
       });
       EXPECT_TRUE(WIFEXITED(status)) << status;
       EXPECT_EQ(ReadFile(swapped), "<missing>") << "the attacker's program ran";
       // The check ran after the swap, as root's own program.
       EXPECT_EQ(LoadsLine(ReadFile(output)), "loads: yes (checked as nobody)") << ReadFile(output);
     }},
    {"the_child_loads_the_descriptor_whose_digest_was_checked",
     [] {
       // Root's own copy of the bundled library: it runs as nobody. Whatever
       // is put at its name after the digest, what loads is what was read.
       InstallBundledLibrary();
       const ScopedEnv no_sudo("SUDO_UID", "");
       const LibraryOwner owner =
           WhoRunsLibrary(layout.library_link, layout.payload_library_sha256);
       ASSERT_TRUE(owner.as) << owner.reason;
       EXPECT_EQ(owner.as->name, platform::NobodyIdentity().value().name);
       const std::string moved = layout.library_dir + "/.replacement";
       fs::copy_file(KRAVO_MARKER_LIBRARY, moved);
       fs::rename(moved, layout.versioned_library);
       const QueryAnswer answer =
           AskToRunLibrary(owner, test_support::ReachableQueryRunner(), kQueryLoad);
       EXPECT_EQ(answer.answer, "yes") << answer.reason;
       EXPECT_EQ(MarkerReport(), "") << "the library put there after the digest ran";
     }},
    {"a_library_swapped_after_its_digest_never_runs_as_nobody",
     [] {
       // An account that is in no database here, given /usr/local/lib by an
       // ACL or by its group, while root owns everything: it renames its own
       // library over root's when root's reads close it.
       const unsigned id = test_support::UnnamedId(2);
       const uid_t uid = id;
       const gid_t gid = id;
       const std::string nobody = std::to_string(platform::NobodyIdentity().value().uid);
       const struct {
         const char* name;
         std::function<void()> grant;
         std::string skipped;  // the load line without a swap
       } cases[] = {
           {"an ACL on lib",
            [uid] {
              ASSERT_EQ(RunCaptured({"/usr/bin/setfacl", "-m", "u:" + std::to_string(uid) + ":rwx",
                                     layout.library_dir})
                            .status,
                        0);
            },
            "loads: skipped (not run: an ACL on /usr/local/lib may let others change the "
            "library, so it runs as no one)"},
           {"lib writable by the attacker's group",
            [gid] {
              ASSERT_EQ(lchown(layout.library_dir.c_str(), 0, gid), 0);
              ASSERT_EQ(chmod(layout.library_dir.c_str(), 0775), 0);
            },
            "loads: skipped (not run: the group of gid " + std::to_string(gid) +
                " may change /usr/local/lib, so it runs as no one)"},
       };
       const ScopedEnv no_sudo("SUDO_UID", "");
       for (const auto& c : cases) {
         // 0: no swap; then after the first, second and third close.
         for (int closes = 0; closes <= 3; ++closes) {
           SCOPED_TRACE(std::string(c.name) + ", swapped after close " + std::to_string(closes));
           InstallBundledLibrary();
           c.grant();
           const std::string replacement = layout.library_dir + "/.replacement";
           fs::copy_file(KRAVO_MARKER_LIBRARY, replacement);
           ASSERT_EQ(lchown(replacement.c_str(), uid, gid), 0);
           fs::remove(kMarkers + "/loaded");
           std::optional<Swapper> swapper;
           if (closes > 0) {
             swapper.emplace(uid, gid, layout.versioned_library, replacement, closes);
             ASSERT_TRUE(swapper->watching());
           }
           const ProcessOutput run = RunCaptured({Program(), "status"});
           swapper.reset();
           const std::string report = MarkerReport();
           // NOLINTBEGIN(performance-inefficient-string-concatenation)
           const std::string twice = "ids " + nobody + " " + nobody + " ";
           // NOLINTEND(performance-inefficient-string-concatenation)
           EXPECT_FALSE(Contains(report, twice))
               << "the attacker's code ran as nobody: " << report << run.out;
           EXPECT_FALSE(Contains(run.out, "loads: yes (checked as nobody)")) << run.out;
           if (closes == 0) {
             EXPECT_EQ(LoadsLine(run.out), c.skipped) << run.out;
           }
           // What ran, if anything, ran as the attacker, whose code it is.
           if (!report.empty()) {
             EXPECT_TRUE(Contains(report, "ids " + std::to_string(uid) + " ")) << report;
             EXPECT_EQ(LoadsLine(run.out),
                       "loads: yes (checked as uid " + std::to_string(uid) + ")")
                 << run.out;
           }
         }
       }
     }},
    {"root_doctor_with_thousands_of_planted_names_stays_small",
     [] {
       // The user who owns /usr/local/lib plants 2,000 names beside an
       // install. Root's doctor examines 32 of them and counts the rest.
       test_support::InstallPayload(layout);
       const ScopedEnv no_sudo("SUDO_UID", "");
       using Clock = std::chrono::steady_clock;
       const auto timed = [](const std::vector<std::string>& argv, ProcessOutput& run) {
         const auto start = Clock::now();
         run = RunCaptured(argv);
         return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
       };
       ProcessOutput clean;
       const double clean_ms = timed({Program(), "doctor"}, clean);
       for (int i = 0; i < 2000; ++i) {
         const std::string name = layout.library_dir + "/libftd2xx." + std::to_string(i);
         WriteFile(name, "");
         Chown(name, kAttacker);
       }
       ProcessOutput planted;
       const double planted_ms = timed({Program(), "doctor"}, planted);
       // A figure for the reader, not a pass mark: scripts/bench.sh measures it.
       std::printf("root's doctor: clean %.0f ms, 2,000 planted names %.0f ms, ratio %.2f\n",
                   clean_ms, planted_ms, planted_ms / clean_ms);
       EXPECT_TRUE(Contains(planted.out, ", and 1,968 more in /usr/local/lib")) << planted.out;
       EXPECT_LE(planted.out.size(), 8u * 1024) << planted.out;
       const std::string json = RunCaptured({Program(), "doctor", "--json"}).out;
       EXPECT_LE(json.size(), 32u * 1024);
       const auto parsed = nlohmann::json::parse(json);
       for (const auto& check : parsed["checks"]) {
         if (check["id"] != "other-copies") continue;
         EXPECT_EQ(check["details"]["copies"].size(), 32u);
         EXPECT_EQ(check["details"]["not_examined"],
                   nlohmann::json::parse(R"([{"directory": "/usr/local/lib", "count": 1968}])"));
       }
     }},
    {"root_reads_for_digests_only_names_that_are_roots_alone",
     [] {
       // The bundled files, installed; a runner whose child cannot start, so
       // that a file left to the child comes back unread.
       const QueryRunner no_child{.program = ""};
       const std::string unread = " could not be read";
       const struct {
         const char* name;
         std::function<void()> plant;
         std::vector<std::string> problems;  // none when root read all three
       } cases[] = {
           {"everything root's", [] {}, {}},
           {"include the attacker's",
            [] { Chown(layout.include_dir, kAttacker); },
            {layout.header + unread, layout.types_header + unread}},
           {"include writable by the attacker's group",
            [] {
              ASSERT_EQ(lchown(layout.include_dir.c_str(), 0, kAttacker), 0);
              ASSERT_EQ(chmod(layout.include_dir.c_str(), 0775), 0);
            },
            {layout.header + unread, layout.types_header + unread}},
           {"include with an ACL that lets the attacker write",
            [] {
              ASSERT_EQ(RunCaptured({"/usr/bin/setfacl", "-m",
                                     "u:" + std::to_string(kAttacker) + ":rwx", layout.include_dir})
                            .status,
                        0);
            },
            {layout.header + unread, layout.types_header + unread}},
           {"the library file the attacker's",
            [] { Chown(layout.versioned_library, kAttacker); },
            {layout.versioned_library + unread}},
       };
       for (const auto& c : cases) {
         SCOPED_TRACE(c.name);
         for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
           fs::remove_all(*dir);
           fs::create_directory(*dir);
         }
         for (const std::string* name : {&layout.payload_library_name, &layout.payload_header_name,
                                         &layout.payload_types_header_name}) {
           const std::string to = *name == layout.payload_library_name
                                      ? layout.versioned_library
                                      : layout.include_dir + "/" + *name;
           fs::copy_file(test_support::PayloadPath(*name), to);
         }
         MakeSymlink(layout.versioned_library, layout.library_link);
         c.plant();
         const InstalledCheck check = CheckInstalledDrivers(layout, no_child);
         EXPECT_EQ(check.state, InstalledDrivers::kSame);
         EXPECT_EQ(check.problems, c.problems);
         EXPECT_EQ(check.intact, c.problems.empty());
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, RootChildAttacksTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace kravo
