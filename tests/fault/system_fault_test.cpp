// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Threads, the processor count and the wall-clock time when the platform
// refuses.

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fault_test.h"
#include "zylo_common.h"

namespace {

using fault::Call;
using fault::Effect;

using SystemFaultTest = FaultTest;

std::atomic<int> routineRuns{0};

int countRun(void* exitCode) {
    ++routineRuns;
    return *static_cast<int*>(exitCode);
}

// A refused create hands the error back, starts nothing, leaves the caller's
// handle alone and frees what it had allocated for the new thread.
TEST_F(SystemFaultTest, RefusedThreadCreatePassesTheErrorAndStartsNothing) {
    for (int error : {EAGAIN, ENOMEM, EINVAL}) {
        SCOPED_TRACE(error);
        const long heapBlocks = fault::live().heapBlocks;
        int exitCode = 0;
        void* thread = untouchedHandle();
        fault::arm({Call::ThreadCreate, Effect::Fail, error});
        EXPECT_EQ(error, zylThreadCreate(countRun, &exitCode, &thread));
        EXPECT_EQ(1, fault::hits(Call::ThreadCreate));
        EXPECT_EQ(untouchedHandle(), thread);
        EXPECT_EQ(heapBlocks, fault::live().heapBlocks);
    }
    EXPECT_EQ(0, routineRuns.load());
}

// Without memory for what the new thread needs, create reports a lack of
// resources as the platform does, instead of throwing, and starts nothing.
TEST_F(SystemFaultTest, CreateWithoutMemoryGivesEagainAndStartsNothing) {
    int exitCode = 0;
    void* thread = untouchedHandle();
    const long creates = fault::calls(Call::ThreadCreate);
    fault::arm({Call::OperatorNew, Effect::Fail});
    EXPECT_EQ(EAGAIN, zylThreadCreate(countRun, &exitCode, &thread));
    EXPECT_EQ(1, fault::hits(Call::OperatorNew));
    EXPECT_EQ(creates, fault::calls(Call::ThreadCreate));
    EXPECT_EQ(untouchedHandle(), thread);
    EXPECT_EQ(0, routineRuns.load());
}

std::atomic<bool> routineRan{false};

int finish(void* /*arg*/) {
    routineRan = true;
    return 7;
}

int endEarly(void* /*arg*/) {
    routineRan = true;
    zylThreadExit(7);
    return 0;
}

// What create allocates for the new thread is freed by the new thread itself,
// where the creating thread's own tally cannot see it: the count over all
// threads must be back where it was once the routine has run, whether the
// thread is joined, released, or ended early through zylThreadExit.
TEST_F(SystemFaultTest, ThreadLeavesNothingAllocatedJoinedOrReleased) {
    struct Case {
        const char* name;
        ThreadEntry routine;
        bool release;
    };
    const Case cases[] = {
        {"joined", finish, false},
        {"released", finish, true},
        {"ended early", endEarly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routineRan = false;
        const long before = fault::liveHeapBlocksAllThreads();
        void* thread = nullptr;
        ASSERT_EQ(0, zylThreadCreate(c.routine, nullptr, &thread));
        if (c.release) {
            ASSERT_EQ(0, zylThreadRelease(thread));
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!routineRan && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
        } else {
            int exitCode = 0;
            ASSERT_EQ(0, zylThreadJoin(thread, &exitCode));
            EXPECT_EQ(7, exitCode);
        }
        EXPECT_TRUE(routineRan);
        EXPECT_EQ(before, fault::liveHeapBlocksAllThreads());
    }
}

// A refused join hands the error back and stores 0 as the exit code, also
// when the platform did join and then reported an error. A thread the
// platform did not join can be joined afterwards, and gives its own code.
TEST_F(SystemFaultTest, RefusedJoinPassesTheErrorAndStoresZero) {
    struct Case {
        Effect effect;
        int error;
    };
    const Case cases[] = {
        {Effect::Fail, ESRCH},
        {Effect::Fail, EDEADLK},
        {Effect::FailAfterCall, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        int exitCode = 42;
        void* thread = nullptr;
        ASSERT_EQ(0, zylThreadCreate(countRun, &exitCode, &thread));
        fault::arm({Call::ThreadJoin, c.effect, c.error, thread});
        int joined = -1;
        EXPECT_EQ(c.error, zylThreadJoin(thread, &joined));
        EXPECT_EQ(1, fault::hits(Call::ThreadJoin));
        EXPECT_EQ(0, joined);
        if (c.effect != Effect::Fail) continue;
        fault::arm({Call::ThreadJoin, c.effect, c.error, thread});
        EXPECT_EQ(c.error, zylThreadJoin(thread, nullptr));
        EXPECT_EQ(1, fault::hits(Call::ThreadJoin));
        EXPECT_EQ(0, zylThreadJoin(thread, &joined));
        EXPECT_EQ(42, joined);
    }
}

// The platform's failure (-1) and its "none" (0) both give one core and one
// info line; a real count passes as it is, silently.
TEST_F(SystemFaultTest, NoCoresOrAFailedQueryGiveOneAndOneLine) {
    const LogLine noCores{4, "ZYL", "Did not find any cores available!"};
    struct Case {
        long reported;
        int expected;
        std::vector<LogLine> lines;
    };
    const Case cases[] = {
        {-1, 1, {noCores}},
        {0, 1, {noCores}},
        {1, 1, {}},
        {96, 96, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        fault::arm({Call::Sysconf, Effect::Fail, c.reported});
        EXPECT_EQ(c.expected, zylNumberOfCores());
        EXPECT_EQ(1, fault::hits(Call::Sysconf));
        EXPECT_EQ(c.lines, takeLogLines());
    }
}

// The count is of the processors online, not of those configured. The
// platform's two answers are made to differ, one query at a time: the count
// follows the online answer and never asks for the configured one.
TEST_F(SystemFaultTest, CountsTheOnlineProcessorsNotTheConfiguredOnes) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    ASSERT_GT(online, 0);
    // Unlike either real answer, so that a count taken from the wrong query,
    // or from no query at all, cannot come out right.
    const long made = online + configured + 5;
    struct Case {
        const char* query;
        int name;
        long expected;
        int hits;
    };
    const Case cases[] = {
        {"online", _SC_NPROCESSORS_ONLN, made, 1},
        {"configured", _SC_NPROCESSORS_CONF, online, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        fault::arm({Call::Sysconf, Effect::Fail, made, nullptr, fault::kAlways, c.name});
        EXPECT_EQ(c.expected, zylNumberOfCores());
        EXPECT_EQ(c.hits, fault::hits(Call::Sysconf));
        EXPECT_TRUE(takeLogLines().empty());
    }
}

TEST_F(SystemFaultTest, FailedTimeReadStoresZero) {
    unsigned long microseconds = 12345;
    fault::arm({Call::Gettimeofday, Effect::Fail, EINVAL});
    EXPECT_EQ(-1, zylGetTime(&microseconds));
    EXPECT_EQ(1, fault::hits(Call::Gettimeofday));
    EXPECT_EQ(0u, microseconds);
}

}  // namespace
