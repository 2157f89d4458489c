// Helper programs: outputs drained together, input fed, a time limit that ends a program that hangs.
#include <gtest/gtest.h>

#include <chrono>

#include "core/src/winsys.h"

namespace pos {
namespace {

using namespace std::chrono_literals;

TEST(HelperPrograms, OutputsInputExitCodeAndLocale) {
    // Both outputs well past a pipe's buffer: neither side may wait on the other.
    auto big = winsys::run_program("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2"},
                                   std::nullopt, 15s);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->exit_code, 0);
    EXPECT_EQ(big->out, std::string(300'000, 'o'));
    EXPECT_EQ(big->err, std::string(200'000, 'e'));

    const std::string input(200'000, 'i');
    auto echoed = winsys::run_program("cat", {}, input, 15s);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->out, input);

    auto quiet = winsys::run_program("sh", {"-c", "cat; echo \"$LC_ALL\"; exit 3"}, std::nullopt, 15s);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->out, "C.UTF-8\n");  // standard input is /dev/null
    EXPECT_EQ(quiet->exit_code, 3);

    // A program that stops reading early must not take the caller down with a broken pipe.
    auto closed = winsys::run_program("true", {}, std::string(1 << 20, 'x'), 15s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->exit_code, 0);

    auto killed = winsys::run_program("sh", {"-c", "kill -TERM $$"}, std::nullopt, 15s);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exit_code, 128 + 15);

    EXPECT_FALSE(winsys::run_program("quillabrook-no-such-program", {}, std::nullopt, 15s));
}

TEST(HelperPrograms, TimeLimitEndsAProgramThatHangs) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(winsys::run_program("sleep", {"30"}, std::nullopt, 300ms));
    // Closing its outputs does not buy a program more time.
    EXPECT_FALSE(winsys::run_program("sh", {"-c", "exec >&- 2>&-; sleep 30"}, std::nullopt, 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace pos
