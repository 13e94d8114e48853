// Runs a program under a seccomp filter that refuses to open folders for
// listing with EPERM, the error a privacy refusal gives. Opening a folder
// the way opendir(3) does (O_DIRECTORY | O_NONBLOCK) is refused; every other
// open, libraries included, goes through.
//   seccomp_eperm <program> [args...]
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#define MERBIT_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define MERBIT_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "seccomp_eperm knows x86_64 and aarch64"
#endif

namespace {

constexpr unsigned kListFlags = O_DIRECTORY | O_NONBLOCK;

// Offset of the low 32 bits of argument i (little-endian machines).
constexpr unsigned argLow(unsigned i) {
  return static_cast<unsigned>(offsetof(seccomp_data, args) + i * sizeof(__u64));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: seccomp_eperm <program> [args...]\n");
    return 2;
  }
  sock_filter filter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MERBIT_AUDIT_ARCH, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__NR_open)
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 2),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow(1)),
    BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow(2)),
    // The flags are in the accumulator here.
    BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kListFlags),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kListFlags, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "seccomp_eperm: cannot install the filter: %s\n", std::strerror(errno));
    return 125;
  }
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "seccomp_eperm: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
