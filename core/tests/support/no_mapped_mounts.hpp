// A process whose kernel refuses mapped mounts (`mount_setattr` fails with ENOSYS, as on a
// kernel without them), and the test program run again in such a process: where the sandbox
// started by root falls back to running commands as root without capabilities.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/exec.hpp"

namespace vintrel_test {

/// The variable that tells the test program it runs as `run_without_mapped_mounts` started it.
inline constexpr const char* kWithoutMappedMounts = "VINTREL_TEST_WITHOUT_MAPPED_MOUNTS";

/// Has the kernel refuse `mount_setattr` to this process and its children from now on. False
/// where it cannot (an architecture the filter does not know, or no seccomp).
inline bool refuse_mapped_mounts() {
#if defined(__x86_64__) && defined(SYS_mount_setattr)
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mount_setattr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

/// Runs this test program again on the test `filter`, with `kWithoutMappedMounts` set, and
/// gives its result (its output says which of its checks failed).
inline vintrel_core::exec::ExecResult run_without_mapped_mounts(const std::string& filter) {
  vintrel_core::exec::ExecOptions o;
  o.cwd = "/";
  o.timeout = std::chrono::seconds(300);
  o.env = {{kWithoutMappedMounts, "1"}};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").native();
  return vintrel_core::exec::run(self, {"--gtest_filter=" + filter}, o);
}

}  // namespace vintrel_test
