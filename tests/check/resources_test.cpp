// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the checker runs a modelled thread with, a worker thread with the
// stack the thread asked for, is the platform's to give. When it cannot be
// had, that one check fails as out of resources, naming the thread and the
// stack, and the program goes on to its next check: for a stack no machine
// has, and under a limit on the address space (in a child process, so that
// the limit ends with it). Registered twice: as the checker carries its
// threads here, and on operating-system threads (ZYLO_CHECK_OS_THREADS=1).

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "zylo_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZYLO_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ZYLO_TEST_SANITIZER 1
#endif
#endif

namespace {

namespace check = zylo::check;

check::Options quietOptions(const std::string& name) {
    check::Options options;
    options.name = name;
    options.print = false;
    return options;
}

void* idle(void* /*unused*/) {
    return nullptr;
}

// The body of a check: one thread, with a stack of `stackSize`, started and
// joined. Its start is where the checker needs a worker with that stack.
void startWithStack(std::size_t stackSize) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    check::expect(pthread_attr_setstacksize(&attributes, stackSize) == 0, "the size is taken");
    pthread_t thread{};
    const int started = pthread_create(&thread, &attributes, idle, nullptr);
    pthread_attr_destroy(&attributes);
    if (started == 0) pthread_join(thread, nullptr);
}

check::Result checkWithStack(const std::string& name, std::size_t stackSize) {
    return check::explore(quietOptions(name), [stackSize] { startWithStack(stackSize); });
}

constexpr std::size_t kMiB = 1UL << 20U;

// More than any process's address space holds (128 TiB on x86-64, 256 TiB
// on arm64), whatever the system lets a mapping overcommit.
constexpr std::size_t kNoMachinesStack = std::size_t{1} << 50U;

TEST(Resources, AStackNoMachineHasFailsItsCheckAndTheNextOneRuns) {
    const check::Result failed = checkWithStack("no machine's stack", kNoMachinesStack);
    EXPECT_EQ(failed.failure, check::Failure::OutOfResources) << failed.report;
    EXPECT_EQ(failed.message.rfind("thread#1 cannot start: the checker cannot start a worker "
                                   "thread with a stack of 1024 TiB to carry it (",
                                   0),
              0U)
        << failed.message;
    EXPECT_NE(failed.summary.find("FAILED, out of resources"), std::string::npos) << failed.summary;
    const check::Result next = checkWithStack("a stack of 1 MiB", kMiB);
    EXPECT_TRUE(next.passed()) << next.report;
}

// The address space the process has mapped, from the kernel's account.
std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) != 0) continue;
        std::istringstream fields(line.substr(7));
        std::size_t kib = 0;
        fields >> kib;
        return kib << 10U;
    }
    return 0;
}

// The platform's default stack size for a thread (from the limit on the
// main thread's stack).
std::size_t defaultStack() {
    pthread_attr_t attributes;
    pthread_getattr_default_np(&attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

// Lets the process map `room` beyond what it has mapped now, and no more.
bool limitAddressSpace(std::size_t room) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = addressSpaceInUse() + room;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// One line per check, "kind: message", with the kind's name (nameOf).
std::string line(const check::Result& result) {
    return std::string(check::nameOf(result.failure)) + ": " + result.message + "\n";
}

void writeAll(int to, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(to, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

std::string readAll(int from) {
    std::string text;
    char buffer[4096];
    for (ssize_t got = read(from, buffer, sizeof buffer); got > 0;
         got = read(from, buffer, sizeof buffer)) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The stack a thread asks for below, which no worker the process had
// before the fork was made with: the child's C library, which keeps the
// stacks of the parent's threads for threads of the same size, has none
// for it.
constexpr std::size_t kTooLarge = 1024 * kMiB;

// In a forked child, which aborted where the checker gave up on a worker:
// under a limit that leaves no room for a thread's stack of 1 GiB, that
// check fails cleanly, and the next one, a thread of 1 MiB, passes.
TEST(Resources, UnderALimitOnTheAddressSpaceAThreadsWorkerThatCannotStartFailsItsCheck) {
#ifdef ZYLO_TEST_SANITIZER
    GTEST_SKIP() << "a sanitizer reserves shadow memory far beyond any limit set here";
#endif
#ifdef ZYLO_TESTS_EMULATED
    GTEST_SKIP() << "user-mode emulation cannot start threads in a forked child";
#endif
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ends[0]);
        std::string lines = "the limit was not set\n";
        if (limitAddressSpace(256 * kMiB)) {
            lines = line(checkWithStack("no room for 1 GiB", kTooLarge));
            lines += line(checkWithStack("room for 1 MiB", kMiB));
        }
        writeAll(ends[1], lines);
        _exit(0);
    }
    close(ends[1]);
    const std::string lines = readAll(ends[0]);
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status) << "\n"
                                   << lines;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(lines,
              "out of resources: thread#1 cannot start: the checker cannot start a worker thread "
              "with a stack of 1 GiB to carry it (Resource temporarily unavailable)\n"
              "none: \n");
}

// A body needs a worker with the platform's default stack, which the
// C library of a forked child may have kept from the parent's threads: so
// this child is the program run afresh (a death test's), where none has
// run. Under a limit that leaves no room for that stack, the body cannot
// start, and with the stall watch (carried) neither can its thread.
TEST(ResourcesDeathTest, UnderALimitOnTheAddressSpaceABodyThatCannotStartFailsItsCheck) {
#ifdef ZYLO_TEST_SANITIZER
    GTEST_SKIP() << "a sanitizer reserves shadow memory far beyond any limit set here";
#endif
#ifdef ZYLO_TESTS_EMULATED
    GTEST_SKIP() << "a death test needs the program run again natively";
#endif
    const std::size_t halfDefault = defaultStack() / 2;
    if (halfDefault < 2 * kMiB)
        GTEST_SKIP() << "the default stack leaves the heap no room to report the failure";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!limitAddressSpace(halfDefault)) _exit(2);
            check::Options unwatched = quietOptions("no room for the body");
            unwatched.stallSeconds = 0;
            std::string lines = line(check::explore(unwatched, [] {}));
            lines += line(check::explore(quietOptions("no room for the stall watch"), [] {}));
            writeAll(STDERR_FILENO, lines);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "out of resources: main cannot start: the checker cannot start a worker thread with the "
        "platform's default stack to carry it \\(.*\\)\n"
        "out of resources: .*cannot start");
}

}  // namespace
