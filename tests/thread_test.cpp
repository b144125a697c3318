// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "test_threads.h"
#include "zylo_common.h"

namespace {

// A marker that is only compared, never dereferenced. Not being null, it also shows a slot that
// was overwritten with null.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a);

// Reads through the pointer on the new thread, so the int must live until then; the test below
// joins before its local goes out of scope.
int returnItsArgument(void* arg) {
    return *static_cast<int*>(arg);
}

class ThreadExitCode : public ::testing::TestWithParam<int> {};

TEST_P(ThreadExitCode, JoinDeliversTheRoutinesResult) {
    int code = GetParam();
    void* thread = nullptr;
    ASSERT_EQ(zylThreadCreate(returnItsArgument, &code, &thread), 0);
    // Differs from every code in the list below, so a join that stores nothing fails for each of
    // them, 0 included.
    int exitCode = 12345;
    EXPECT_EQ(zylThreadJoin(thread, &exitCode), 0);
    EXPECT_EQ(exitCode, code);
}

// 0 and -1 could be mistaken for a status, and the two ends of the int range would not survive a
// narrower type on the way.
INSTANTIATE_TEST_SUITE_P(Codes, ThreadExitCode, ::testing::Values(7, 0, -1, INT_MAX, INT_MIN));

TEST(Thread, ExitEndsTheThreadWithItsCode) {
    // Static, so that the lambda can use it without a capture; only a lambda that captures nothing
    // converts to a plain function pointer.
    static std::atomic<bool> ranOn{false};
    void* thread = nullptr;
    ASSERT_EQ(zylThreadCreate(
                  [](void*) -> int {
                      // 3 differs from the 9 returned below and from the 0 that exitCode starts
                      // with, so the joined value tells which path was taken.
                      zylThreadExit(3);
                      ranOn = true;  // never reached
                      return 9;
                  },
                  nullptr, &thread),
              0);
    int exitCode = 0;
    EXPECT_EQ(zylThreadJoin(thread, &exitCode), 0);
    EXPECT_EQ(exitCode, 3);
    EXPECT_FALSE(ranOn);
}

TEST(Thread, JoinWithoutExitCodeStillWaitsForTheEnd) {
    std::atomic<bool> finished{false};
    void* thread = nullptr;
    ASSERT_EQ(zylThreadCreate(
                  [](void* arg) -> int {
                      // Makes it likely that the join begins while the routine still runs; a join
                      // that returned early would then find the flag false.
                      std::this_thread::sleep_for(milliseconds(50));
                      *static_cast<std::atomic<bool>*>(arg) = true;
                      return 1;
                  },
                  &finished, &thread),
              0);
    EXPECT_EQ(zylThreadJoin(thread, nullptr), 0);
    EXPECT_TRUE(finished);
}

TEST(Thread, GetHandleInsideTheThreadMatchesTheCreatedHandle) {
    void* seenInside = nullptr;
    void* thread = nullptr;
    ASSERT_EQ(zylThreadCreate(
                  [](void* arg) -> int {
                      *static_cast<void**>(arg) = zylThreadGetHandle();
                      return 0;
                  },
                  &seenInside, &thread),
              0);
    // The join has to come before the comparison: seenInside is a plain pointer, and the end of
    // the thread is what makes its write visible here.
    ASSERT_EQ(zylThreadJoin(thread, nullptr), 0);
    EXPECT_EQ(seenInside, thread);
}

TEST(Thread, ReleasedThreadRunsToItsEnd) {
    std::atomic<bool> finished{false};
    void* thread = nullptr;
    ASSERT_EQ(zylThreadCreate(
                  [](void* arg) -> int {
                      std::this_thread::sleep_for(milliseconds(20));
                      *static_cast<std::atomic<bool>*>(arg) = true;
                      return 5;
                  },
                  &finished, &thread),
              0);
    EXPECT_EQ(zylThreadRelease(thread), 0);
    auto start = Clock::now();
    // A released thread can't be joined, so the flag is the only sign that it got this far. The
    // time limit turns a thread that never runs into a failed check instead of a hang.
    while (!finished && msSince(start) < 10000)
        std::this_thread::yield();
    EXPECT_TRUE(finished);
}

TEST(Thread, ARoutineMayReleaseItself) {
    // -1 means that the routine has not released itself yet. Any other value ends the loop below,
    // but only 0 passes.
    std::atomic<int> released{-1};
    void* thread = nullptr;
    ASSERT_EQ(zylThreadCreate(
                  [](void* arg) -> int {
                      *static_cast<std::atomic<int>*>(arg) = zylThreadRelease(zylThreadGetHandle());
                      return 0;
                  },
                  &released, &thread),
              0);
    auto start = Clock::now();
    while (released == -1 && msSince(start) < 10000)
        std::this_thread::yield();
    EXPECT_EQ(released, 0);
}

TEST(ThreadBadArguments, CreateRefusesNullsAndLeavesTheSlotUntouched) {
    int code = 1;
    void* thread = kUntouched;
    // The other arguments are valid in both calls, so the null one is the only reason to refuse.
    EXPECT_EQ(zylThreadCreate(nullptr, &code, &thread), EINVAL);
    EXPECT_EQ(thread, kUntouched);
    EXPECT_EQ(zylThreadCreate(returnItsArgument, &code, nullptr), EINVAL);
}

TEST(ThreadBadArguments, JoinAndReleaseOfANullHandleGiveNoSuchThread) {
    // Starts as something other than 0, so the check below proves that the failed join wrote to
    // it.
    int exitCode = 77;
    EXPECT_EQ(zylThreadJoin(nullptr, &exitCode), ESRCH);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(zylThreadJoin(nullptr, nullptr), ESRCH);
    EXPECT_EQ(zylThreadRelease(nullptr), ESRCH);
}

TEST(ThreadBadArguments, JoiningItselfPassesThePlatformsErrorOn) {
    int exitCode = 77;
    // The handle is that of the thread running the test, which zylThreadCreate did not start.
    EXPECT_EQ(zylThreadJoin(zylThreadGetHandle(), &exitCode), EDEADLK);
    EXPECT_EQ(exitCode, 0) << "a failed join stores 0";
}

}  // namespace
