// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "log_capture.h"
#include "test_threads.h"
#include "zylo_common.h"

namespace {

TEST(NumberOfCores, IsTheOnlineCountAndLogsNothing) {
    // Drops what earlier tests in this process logged, so the check at the end sees only the lines
    // of the calls between.
    takeLogLines();
    EXPECT_EQ(zylNumberOfCores(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(zylNumberOfCores(), 1);
    EXPECT_TRUE(takeLogLines().empty());
}

TEST(Sleep, ZeroAndNegativeCountsReturnAtOnce) {
    // Turned into an unsigned count, -1 would mean 4294967295 seconds, so the negative values show
    // that no such conversion reaches a sleep.
    for (int seconds : {0, -1, -5}) {
        auto start = Clock::now();
        EXPECT_EQ(zylSleep(seconds), 0u) << seconds;
        EXPECT_LT(msSince(start), 500) << seconds;
    }
}

TEST(Sleep, PausesForTheWholeCount) {
    auto start = Clock::now();
    EXPECT_EQ(zylSleep(1), 0u);
    long long slept = msSince(start);
    EXPECT_GE(slept, 999);
    EXPECT_LT(slept, 10000);
}

TEST(Sleep, AnInterruptingSignalEndsItEarlyWithTheSecondsLeft) {
    struct sigaction wake {};
    // The handler does nothing but has to exist: the default action of SIGUSR1 ends the process,
    // and an ignored signal would not interrupt a sleep.
    wake.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &wake, &previous), 0);  // no SA_RESTART: the sleep ends

    pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        std::this_thread::sleep_for(milliseconds(300));
        // Aimed at the sleeping thread; a signal sent to the whole process could be handled by
        // another one.
        pthread_kill(sleeper, SIGUSR1);
    });
    auto start = Clock::now();
    unsigned int left = zylSleep(30);
    // Joined before the previous action is restored, so the signal is never sent under that
    // action.
    interrupter.join();
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 30u);
    EXPECT_LT(msSince(start), 20000);
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(GetTime, IsTheWallClockInMicroseconds) {
    timeval before{};
    timeval after{};
    unsigned long now = 0;
    gettimeofday(&before, nullptr);
    ASSERT_EQ(zylGetTime(&now), 0);
    gettimeofday(&after, nullptr);
    auto micros = [](const timeval& t) {
        return static_cast<unsigned long>(t.tv_sec) * 1000000UL +
               static_cast<unsigned long>(t.tv_usec);
    };
    // Two readings around the call bracket it, since the clock moves on between them.
    EXPECT_GE(now, micros(before));
    EXPECT_LE(now, micros(after));
}

TEST(GetTime, NullPointerStoresNothingAndFails) {
    EXPECT_EQ(zylGetTime(nullptr), -1);
}

}  // namespace
