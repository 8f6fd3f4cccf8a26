#include "platform/linux/sandbox/Confinement.h"

#include <fcntl.h>
#include <link.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace {

// Landlock's interface, by the numbers of the kernel's ABI: the headers of
// an older system may lack its later parts.
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
// Every file-system right of ABI 1 (execute up to making symlinks), then
// refer (2), truncate (3) and device ioctls (5).
constexpr std::uint64_t kFsAbi1 = (1ULL << 13) - 1;
constexpr std::uint64_t kFsRefer = 1ULL << 13;
constexpr std::uint64_t kFsTruncate = 1ULL << 14;
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;
constexpr std::uint64_t kNetBindAndConnectTcp = 3;            // ABI 4
constexpr std::uint64_t kScopeAbstractUnixAndSignals = 3;     // ABI 6
constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

int LandlockAbi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

int CollectFolder(dl_phdr_info* info, std::size_t, void* folders) {
  const char* name = info->dlpi_name;
  if (name == nullptr || name[0] != '/') return 0;
  std::string path(name);
  const auto slash = path.rfind('/');
  static_cast<std::set<std::string>*>(folders)->insert(path.substr(0, slash == 0 ? 1 : slash));
  return 0;
}

void AllowReading(int ruleset, const std::string& path, bool folder) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  PathBeneathAttr rule{folder ? kFsReadFile | kFsReadDir : kFsReadFile, fd};
  syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0);
  close(fd);
}

int RestrictFileSystem(const std::vector<std::string>& readable_folders,
                       const std::vector<std::string>& readable_files) {
  const int abi = LandlockAbi();
  if (abi == 0) return 0;
  RulesetAttr attr{kFsAbi1, 0, 0};
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= 2) attr.handled_access_fs |= kFsRefer;
  if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
  if (abi >= 4) {
    attr.handled_access_net = kNetBindAndConnectTcp;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 5) attr.handled_access_fs |= kFsIoctlDev;
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnixAndSignals;
    size = sizeof attr;
  }
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return 0;
  // The libraries' own folders: FFmpeg's and FluidSynth's, loaded later,
  // come from where the linked ones came from (Debian's multiarch folder).
  std::set<std::string> folders;
  dl_iterate_phdr(CollectFolder, &folders);
  folders.insert(readable_folders.begin(), readable_folders.end());
  for (const std::string& folder : folders) AllowReading(ruleset, folder, true);
  AllowReading(ruleset, "/etc/ld.so.cache", false);
  for (const std::string& file : readable_files) AllowReading(ruleset, file, false);
  const bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(ruleset);
  return restricted ? abi : 0;
}

// seccomp's part: what Landlock cannot say (sockets, exec, ptrace,
// signals), and the writes again where Landlock is missing. A forbidden
// call ends the process at once, as the sign of a taken-over decoder.
bool FilterSystemCalls() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
  const auto kill = SCMP_ACT_KILL_PROCESS;
  auto deny = [&](int call) {
    // A call this system's tables do not know cannot be made either.
    if (call != __NR_SCMP_ERROR) ok = seccomp_rule_add(filter, kill, call, 0) == 0 && ok;
  };
  for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
                   SCMP_SYS(listen), SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(execve),
                   SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                   SCMP_SYS(process_vm_writev), SCMP_SYS(tkill), SCMP_SYS(pidfd_send_signal),
                   SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(creat),
                   SCMP_SYS(open_by_handle_at), SCMP_SYS(io_uring_setup),
                   SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(unlink),
                   SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
                   SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir),
                   SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat),
                   SCMP_SYS(truncate), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(chmod),
                   SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(lchown), SCMP_SYS(fchownat)})
    deny(call);
  // Signals to this process only (an abort raises its own).
  const auto self = static_cast<scmp_datum_t>(getpid());
  for (int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo),
                   SCMP_SYS(rt_tgsigqueueinfo)})
    ok = seccomp_rule_add(filter, kill, call, 1, SCMP_A0_32(SCMP_CMP_NE, self)) == 0 && ok;
  // Opens for reading only. openat2 keeps its flags where a filter cannot
  // look: it is refused as unknown, and glibc never needs it.
  for (int flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
    const auto bit = static_cast<scmp_datum_t>(flag);
    ok = seccomp_rule_add(filter, kill, SCMP_SYS(open), 1, SCMP_A1_32(SCMP_CMP_MASKED_EQ, bit, bit)) == 0 && ok;
    ok = seccomp_rule_add(filter, kill, SCMP_SYS(openat), 1, SCMP_A2_32(SCMP_CMP_MASKED_EQ, bit, bit)) == 0 && ok;
  }
  ok = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0) == 0 && ok;
  // What could be added is loaded even when a rule was refused.
  const bool loaded = seccomp_load(filter) == 0;
  seccomp_release(filter);
  return loaded && ok;
}

}  // namespace

ConfinementDone ConfineThisProcess(const std::vector<std::string>& readable_folders,
                                   const std::vector<std::string>& readable_files) {
  ConfinementDone done;
  done.no_new_privileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  // Landlock first: its own calls come before the filter, which would not
  // stop them but has no need to know them.
  if (done.no_new_privileges) done.landlock_abi = RestrictFileSystem(readable_folders, readable_files);
  done.seccomp = FilterSystemCalls();
  return done;
}
