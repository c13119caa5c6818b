// When the system generator fails, random numbers fail loudly: CRandomError,
// never numbers from somewhere weaker. A seccomp filter makes getrandom
// fail in a child process.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "modarith.h"
#include "random.h"

namespace {

// getrandom now returns EIO; every other system call is allowed.
bool break_getrandom() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(CryptoRandomFailure, GeneratorFailureThrowsCRandomError) {
  EXPECT_EXIT(
      {
        if (!break_getrandom()) std::_Exit(2);
        bignum x;
        try {
          bn_random(&x, 512, 1);
        } catch (const CRandomError&) {
          std::_Exit(3);
        }
        std::_Exit(4);  // numbers without the system generator
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
