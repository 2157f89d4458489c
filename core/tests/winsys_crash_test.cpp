// The process's guard against crashes: no core dump may hold the keys in its memory.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/src/winsys.h"

namespace pos {
namespace {

// The keys live in the process's memory: a crash must write no core file of it, whatever the shell's limit, and
// the flag read back says no other process of the user may read that memory either.
TEST(KeysOutOfCoreDumps, TheProcessBecomesNonDumpableWithNoRoomForACore) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As after `ulimit -c unlimited`: dumpable, with the highest core limit allowed.
        rlimit most{};
        ::getrlimit(RLIMIT_CORE, &most);
        most.rlim_cur = most.rlim_max;
        ::setrlimit(RLIMIT_CORE, &most);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const bool forbidden = winsys::forbid_core_dumps().has_value();
        rlimit after{};
        ::getrlimit(RLIMIT_CORE, &after);
        const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        ::_exit((forbidden ? 0 : 1) | (dumpable == 0 ? 0 : 2) | (after.rlim_cur == 0 ? 0 : 4) |
                (after.rlim_max == 0 ? 0 : 8));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: still dumpable, 4: soft limit, 8: hard limit";
}

}  // namespace
}  // namespace pos
