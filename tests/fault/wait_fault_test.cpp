// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Locks, unlocks and waits of mutexes, signals, conditions and barriers when
// the platform fails them or wakes a waiter that nobody woke; the deadline a
// timed wait is given; and the waits' freedom from heap allocation.

#include <errno.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "fault_test.h"
#include "zylo_common.h"

namespace {

using fault::Call;
using fault::Effect;
using std::chrono::steady_clock;

constexpr int kLogInfo = 4;
constexpr int kLogError = 6;

// Polls until `done` holds; false if that takes longer than a generous bound.
// (Tests with threads running use EXPECT on it: an ASSERT would return with
// the threads still joinable.)
bool eventually(const std::function<bool()>& done) {
    const auto giveUp = steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool hitsReach(Call call, int count) {
    return eventually([&] { return fault::hits(call) >= count; });
}

// Whether some thread holds `mutex`: another thread's try-lock finds it busy.
bool held(void* mutex) {
    int result = -1;
    std::thread([&] { result = zylMutexTryLock(mutex); }).join();
    if (result == 0) zylMutexUnlock(mutex);
    return result == EBUSY;
}

// The condition variable inside the object the calling thread made last.
const void* lastCond() {
    return fault::lastObject(Call::CondInit);
}

// Takes a pending set, if there is one, without waiting: a wait that would
// block fails at once instead. Disarms every fault.
bool takePending(void* signal) {
    fault::disarmAll();
    fault::arm({Call::CondTimedwait, Effect::Fail, ETIMEDOUT});
    bool taken = zylSignalWait(signal, 1000) == 0;
    fault::disarmAll();
    return taken;
}

class WaitFaultTest : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        ASSERT_EQ(0, zylSignalInit(&signal_));
        signalCond_ = lastCond();
        ASSERT_EQ(0, zylMutexInit(&mutex_));
        ASSERT_EQ(0, zylConditionInit(&cond_));
    }
    void TearDown() override {
        FaultTest::TearDown();
        EXPECT_EQ(0, zylConditionDeInit(cond_));
        EXPECT_EQ(0, zylMutexDeInit(mutex_));
        EXPECT_EQ(0, zylSignalDeInit(signal_));
    }

    void* signal_ = nullptr;
    const void* signalCond_ = nullptr;  // the condition variable inside the signal
    void* mutex_ = nullptr;
    void* cond_ = nullptr;
};

// ---------------------------------------------------------------------------
// Locks and unlocks
// ---------------------------------------------------------------------------

// Two error numbers for each call, neither of them 0 or 1: a result folded
// into 0 and 1, or replaced by any one number, cannot pass for both.
TEST_F(WaitFaultTest, MutexCallsPassThePlatformErrorOnUnchanged) {
    struct Case {
        int (*operation)(void*);
        Call call;
        int error;
    };
    const Case cases[] = {
        {zylMutexLock, Call::MutexLock, EDEADLK},     {zylMutexLock, Call::MutexLock, EOWNERDEAD},
        {zylMutexTryLock, Call::MutexTrylock, EBUSY}, {zylMutexTryLock, Call::MutexTrylock, EAGAIN},
        {zylMutexUnlock, Call::MutexUnlock, EINVAL},  {zylMutexUnlock, Call::MutexUnlock, EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "call " << static_cast<int>(c.call) << ", error " << c.error);
        fault::arm({c.call, Effect::Fail, c.error, mutex_});
        EXPECT_EQ(c.error, c.operation(mutex_));
        EXPECT_EQ(1, fault::hits(c.call));
    }
}

// A signal operation whose lock fails returns 1, unlocks nothing, and leaves
// the flag as it was.
TEST_F(WaitFaultTest, SignalLockFailureReturnsOneAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<int(void*)> operation;
        bool pendingBefore;
    };
    const Case cases[] = {
        {"set", zylSignalSet, false},
        {"broadcast", zylSignalBroadcast, false},
        {"broadcast", zylSignalBroadcast, true},
        {"untimed wait", [](void* signal) { return zylSignalWait(signal, 0); }, true},
        {"timed wait", [](void* signal) { return zylSignalWait(signal, 50); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pendingBefore) {
            ASSERT_EQ(0, zylSignalSet(signal_));
        }
        const long unlocks = fault::calls(Call::MutexUnlock);
        fault::arm({Call::MutexLock, Effect::Fail, EINVAL});
        EXPECT_EQ(1, c.operation(signal_));
        EXPECT_EQ(1, fault::hits(Call::MutexLock));
        EXPECT_EQ(unlocks, fault::calls(Call::MutexUnlock));
        EXPECT_EQ(c.pendingBefore, takePending(signal_));
    }
}

// An unlock that fails after the work was done turns the result into 1, yet
// the set is made, or consumed, all the same. (The unlock's error is not 1, so
// that passing it on instead would show.)
TEST_F(WaitFaultTest, SignalFailingFinalUnlockReturnsOneAfterTheChange) {
    struct Case {
        const char* name;
        std::function<int(void*)> operation;
        bool pendingBefore;
        bool pendingAfter;
    };
    const Case cases[] = {
        {"set", zylSignalSet, false, true},
        {"untimed wait", [](void* signal) { return zylSignalWait(signal, 0); }, true, false},
        {"timed wait", [](void* signal) { return zylSignalWait(signal, 50); }, true, false},
        {"broadcast", zylSignalBroadcast, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pendingBefore) {
            ASSERT_EQ(0, zylSignalSet(signal_));
        }
        fault::arm({Call::MutexUnlock, Effect::FailAfterCall, EINVAL});
        EXPECT_EQ(1, c.operation(signal_));
        EXPECT_EQ(1, fault::hits(Call::MutexUnlock));
        EXPECT_EQ(c.pendingAfter, takePending(signal_));
    }
}

// A broadcast whose unlock fails has still woken the waiter: it is seen to
// wait again.
TEST_F(WaitFaultTest, SignalBroadcastWithFailingUnlockStillWakesTheWaiter) {
    fault::arm({Call::CondWait, Effect::Pass, 0, signalCond_, fault::kAlways});
    int waited = -1;
    std::thread waiter([&] { waited = zylSignalWait(signal_, 0); });
    EXPECT_TRUE(hitsReach(Call::CondWait, 1));
    fault::arm({Call::MutexUnlock, Effect::FailAfterCall, EINVAL});
    EXPECT_EQ(1, zylSignalBroadcast(signal_));
    EXPECT_TRUE(hitsReach(Call::CondWait, 2));
    EXPECT_EQ(0, zylSignalSet(signal_));
    waiter.join();
    EXPECT_EQ(0, waited);
}

// Sets up a barrier for two, and a fault that counts the waits on its
// condition, so that a test can tell when the early arrival is waiting.
class BarrierFaultTest : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        ASSERT_EQ(0, zylBarrierInit(&barrier_, 2));
        barrierCond_ = lastCond();
        fault::arm({Call::CondWait, Effect::Pass, 0, barrierCond_, fault::kAlways});
    }
    void TearDown() override {
        FaultTest::TearDown();
        EXPECT_EQ(0, zylBarrierDeInit(barrier_));
    }

    void* barrier_ = nullptr;
    const void* barrierCond_ = nullptr;
};

// A failed lock, or a failed wait, does not count the caller in: the next
// thread to arrive waits for a second arrival instead of completing the round
// alone. A failed wait still gives the mutex back.
TEST_F(BarrierFaultTest, FailureBeforeTheRoundCompletesDoesNotCountTheCaller) {
    struct Case {
        const char* name;
        Call failing;
        const void* object;
        long unlocks;
    };
    const Case cases[] = {
        {"lock", Call::MutexLock, nullptr, 0},
        {"wait", Call::CondWait, barrierCond_, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long unlocks = fault::calls(Call::MutexUnlock);
        fault::arm({c.failing, Effect::Fail, EINVAL, c.object});
        EXPECT_EQ(1, zylBarrierWaitForThreads(barrier_));
        EXPECT_EQ(1, fault::hits(c.failing));
        EXPECT_EQ(c.unlocks, fault::calls(Call::MutexUnlock) - unlocks);

        fault::arm({Call::CondWait, Effect::Pass, 0, barrierCond_, fault::kAlways});
        std::atomic<int> passed{-1};
        std::thread other([&] { passed = zylBarrierWaitForThreads(barrier_); });
        EXPECT_TRUE(hitsReach(Call::CondWait, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(-1, passed.load());
        EXPECT_EQ(0, zylBarrierWaitForThreads(barrier_));
        other.join();
        EXPECT_EQ(0, passed.load());
    }
}

// A wait that fails once the round it waits for is complete has still seen
// the round through: the caller passes with 0, and without withdrawing its
// arrival, so the next round needs the full count again.
TEST_F(BarrierFaultTest, WaitFailingAfterTheRoundCompletedStillPasses) {
    fault::arm({Call::CondWait, Effect::FailAfterCall, EINVAL, barrierCond_});
    std::atomic<int> passed{-1};
    std::thread early([&] { passed = zylBarrierWaitForThreads(barrier_); });
    EXPECT_TRUE(hitsReach(Call::CondWait, 1));
    EXPECT_EQ(0, zylBarrierWaitForThreads(barrier_));
    early.join();
    EXPECT_EQ(1, fault::hits(Call::CondWait));
    EXPECT_EQ(0, passed.load());

    fault::arm({Call::CondWait, Effect::Pass, 0, barrierCond_, fault::kAlways});
    passed = -1;
    std::thread next([&] { passed = zylBarrierWaitForThreads(barrier_); });
    EXPECT_TRUE(hitsReach(Call::CondWait, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(-1, passed.load());
    EXPECT_EQ(0, zylBarrierWaitForThreads(barrier_));
    next.join();
    EXPECT_EQ(0, passed.load());
}

// Whether the caller completes the round or waits for it, a failing final
// unlock gives it 1 after the round is through: the other thread is released.
TEST_F(BarrierFaultTest, FailingFinalUnlockReturnsOneAfterTheRound) {
    for (bool callerArrivesFirst : {true, false}) {
        SCOPED_TRACE(callerArrivesFirst ? "caller waits" : "caller completes the round");
        const int waitsBefore = fault::hits(Call::CondWait);
        std::atomic<int> passed{-1};
        std::thread other([&] {
            if (callerArrivesFirst) hitsReach(Call::CondWait, waitsBefore + 1);
            passed = zylBarrierWaitForThreads(barrier_);
        });
        if (!callerArrivesFirst) {
            EXPECT_TRUE(hitsReach(Call::CondWait, waitsBefore + 1));
        }
        fault::arm({Call::MutexUnlock, Effect::FailAfterCall, EINVAL});
        EXPECT_EQ(1, zylBarrierWaitForThreads(barrier_));
        EXPECT_EQ(1, fault::hits(Call::MutexUnlock));
        other.join();
        EXPECT_EQ(0, passed.load());
    }
}

// ---------------------------------------------------------------------------
// The condition wait's results and log lines
// ---------------------------------------------------------------------------

// Whatever the result, the caller holds the mutex on return: a failed
// platform wait never released it, and the library must not release it either.
TEST_F(WaitFaultTest, ConditionWaitResultAndLogFollowWhatThePlatformWaitGave) {
    struct Case {
        unsigned int timeoutMs;
        Effect effect;
        int error;
        int expected;
        std::vector<LogLine> lines;
    };
    const Case cases[] = {
        {0,
         Effect::Fail,
         EINVAL,
         1,
         {{kLogError, "ZYL", "zylConditionWait - Error: pthread_cond_wait"}}},
        {0,
         Effect::Fail,
         EOWNERDEAD,
         1,
         {{kLogError, "ZYL", "zylConditionWait - Error: pthread_cond_wait"}}},
        {250, Effect::Fail, ETIMEDOUT, 2, {{kLogInfo, "ZYL", "zylConditionWait - Timeout 250"}}},
        {4294967295u,
         Effect::Fail,
         ETIMEDOUT,
         2,
         {{kLogInfo, "ZYL", "zylConditionWait - Timeout -1"}}},
        {250,
         Effect::Fail,
         EINVAL,
         1,
         {{kLogInfo, "ZYL", "zylConditionWait - Error: errno 22, wait time 250"}}},
        {3000000000u,
         Effect::Fail,
         EOWNERDEAD,
         1,
         {{kLogInfo, "ZYL", "zylConditionWait - Error: errno 130, wait time -1294967296"}}},
        {0, Effect::WakeEarly, 0, 0, {}},
        {250, Effect::WakeEarly, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "timeout " << c.timeoutMs << ", error " << c.error);
        const Call wait = c.timeoutMs == 0 ? Call::CondWait : Call::CondTimedwait;
        ASSERT_EQ(0, zylMutexLock(mutex_));
        fault::arm({wait, c.effect, c.error, cond_});
        // The line must carry the number the wait returned, not errno.
        errno = ERANGE;
        EXPECT_EQ(c.expected, zylConditionWait(cond_, mutex_, c.timeoutMs));
        EXPECT_EQ(1, fault::hits(wait));
        EXPECT_EQ(c.lines, takeLogLines());
        EXPECT_TRUE(held(mutex_)) << "the caller must still hold the mutex";
        EXPECT_EQ(0, zylMutexUnlock(mutex_));
    }
}

// ---------------------------------------------------------------------------
// The deadline of a timed wait
// ---------------------------------------------------------------------------

// The two timed waits: the condition's, and the signal's.
class DeadlineTest : public WaitFaultTest {
  protected:
    int conditionWait(unsigned int timeoutMs) {
        EXPECT_EQ(0, zylMutexLock(mutex_));
        int result = zylConditionWait(cond_, mutex_, timeoutMs);
        EXPECT_EQ(0, zylMutexUnlock(mutex_));
        takeLogLines();
        return result;
    }
    int signalWait(unsigned int timeoutMs) {
        return zylSignalWait(signal_, timeoutMs);
    }
    int timedWait(bool onCondition, unsigned int timeoutMs) {
        return onCondition ? conditionWait(timeoutMs) : signalWait(timeoutMs);
    }
};

TEST_F(DeadlineTest, DeadlineIsTheClockReadPlusTheTimeoutWithOneCarry) {
    struct Case {
        long readNanos;
        unsigned int timeoutMs;
        long addedSeconds;
        long deadlineNanos;
    };
    const Case cases[] = {
        {0, 1, 0, 1000000},
        {0, 999, 0, 999000000},
        {0, 1000, 1, 0},
        {123, 1500, 1, 500000123},
        {998999999, 1, 0, 999999999},    // one short of the carry
        {999000000, 1, 1, 0},            // exactly 1,000,000,000: carried
        {999999999, 999, 1, 998999999},  // the largest sum
        {500000000, 4294967295u, 4294967, 795000000},
    };
    for (bool onCondition : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (onCondition ? "condition" : "signal") << ", read "
                                              << c.readNanos << " ns + " << c.timeoutMs << " ms");
            fault::arm({Call::ClockGettime, Effect::SetNanoseconds, c.readNanos});
            fault::arm({Call::CondTimedwait, Effect::Fail, ETIMEDOUT});
            EXPECT_EQ(onCondition ? 2 : 1, timedWait(onCondition, c.timeoutMs));
            ASSERT_EQ(1, fault::hits(Call::CondTimedwait));
            const timespec read = fault::lastClockRead();
            const timespec deadline = fault::lastDeadline();
            EXPECT_EQ(c.readNanos, read.tv_nsec);
            EXPECT_EQ(read.tv_sec + c.addedSeconds, deadline.tv_sec);
            EXPECT_EQ(c.deadlineNanos, deadline.tv_nsec);
        }
    }
}

// A clock that cannot be read leaves the deadline counted from zero, long
// past, and the real wait gives up at once instead of waiting 100 s.
TEST_F(DeadlineTest, FailedClockReadTimesOutAtOnce) {
    for (bool onCondition : {true, false}) {
        SCOPED_TRACE(onCondition ? "condition" : "signal");
        const auto start = steady_clock::now();
        fault::arm({Call::ClockGettime, Effect::Fail, EINVAL});
        EXPECT_EQ(onCondition ? 2 : 1, timedWait(onCondition, 100500));
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(1, fault::hits(Call::ClockGettime));
        const timespec deadline = fault::lastDeadline();
        EXPECT_EQ(100, deadline.tv_sec);
        EXPECT_EQ(500000000, deadline.tv_nsec);
    }
}

// ---------------------------------------------------------------------------
// Wake-ups that nobody sent
// ---------------------------------------------------------------------------

// The signal's waits keep returning early without a set, and broadcasts wake
// them as well; a waiter, timed or not, returns 0 only once a set is made,
// and each set releases one of them.
TEST_F(WaitFaultTest, SignalWaitReturnsOnlyAfterASetDespiteSpuriousWakeUps) {
    fault::arm({Call::CondWait, Effect::WakeEarly, 0, signalCond_, fault::kAlways});
    fault::arm({Call::CondTimedwait, Effect::WakeEarly, 0, signalCond_, fault::kAlways});
    std::atomic<int> released{0};
    auto waiter = [&](unsigned int timeoutMs) {
        EXPECT_EQ(0, zylSignalWait(signal_, timeoutMs));
        ++released;
    };
    std::thread untimed(waiter, 0u);
    std::thread timed(waiter, 60000u);
    EXPECT_TRUE(hitsReach(Call::CondWait, 20));
    EXPECT_TRUE(hitsReach(Call::CondTimedwait, 20));
    EXPECT_EQ(0, zylSignalBroadcast(signal_));
    EXPECT_EQ(0, released.load());

    EXPECT_EQ(0, zylSignalSet(signal_));
    EXPECT_TRUE(eventually([&] { return released.load() == 1; }));
    // The other one is still being woken, and still waits.
    const int spurious = fault::hits(Call::CondWait) + fault::hits(Call::CondTimedwait);
    EXPECT_TRUE(eventually([&] {
        return fault::hits(Call::CondWait) + fault::hits(Call::CondTimedwait) >= spurious + 20;
    }));
    EXPECT_EQ(1, released.load());

    EXPECT_EQ(0, zylSignalSet(signal_));
    untimed.join();
    timed.join();
    EXPECT_EQ(2, released.load());
}

using SpuriousWakeUpTest = FaultTest;

// The barrier's waits keep returning early; through several rounds, no thread
// leaves a round before its last arrival.
TEST_F(SpuriousWakeUpTest, BarrierReleasesNobodyBeforeTheRoundCompletesDespiteSpuriousWakeUps) {
    constexpr int kHelpers = 2;
    constexpr int kRounds = 3;
    void* barrier = nullptr;
    ASSERT_EQ(0, zylBarrierInit(&barrier, kHelpers + 1));
    fault::arm({Call::CondWait, Effect::WakeEarly, 0, lastCond(), fault::kAlways});
    std::atomic<int> passed[kRounds] = {};
    std::vector<std::thread> helpers;
    helpers.reserve(kHelpers);
    for (int i = 0; i < kHelpers; ++i) {
        helpers.emplace_back([&] {
            for (std::atomic<int>& round : passed) {
                EXPECT_EQ(0, zylBarrierWaitForThreads(barrier));
                ++round;
            }
        });
    }
    for (std::atomic<int>& round : passed) {
        // Both helpers are woken again and again while the round waits for us.
        EXPECT_TRUE(hitsReach(Call::CondWait, fault::hits(Call::CondWait) + 20));
        EXPECT_EQ(0, round.load());
        EXPECT_EQ(0, zylBarrierWaitForThreads(barrier));
        EXPECT_TRUE(eventually([&] { return round.load() == kHelpers; }));
    }
    for (std::thread& helper : helpers)
        helper.join();
    fault::disarmAll();
    EXPECT_EQ(0, zylBarrierDeInit(barrier));
}

// ---------------------------------------------------------------------------
// No heap allocation in the waits and wake-ups
// ---------------------------------------------------------------------------

// Two threads hand a turn back and forth many times, through a signal pair
// or a condition; neither allocates once the hand-off runs.
TEST_F(WaitFaultTest, SignalAndConditionHandOffsAllocateNothing) {
    constexpr int kTurns = 200;
    void* reply = nullptr;
    ASSERT_EQ(0, zylSignalInit(&reply));

    // Counts the operator new calls that `work` makes on this thread.
    auto allocationsOf = [](const std::function<void()>& work) {
        const long before = fault::calls(Call::OperatorNew);
        work();
        return fault::calls(Call::OperatorNew) - before;
    };
    for (unsigned int timeoutMs : {0u, 60000u}) {
        SCOPED_TRACE(timeoutMs);
        long answererAllocations = -1;
        std::thread answerer([&] {
            answererAllocations = allocationsOf([&] {
                for (int i = 0; i < kTurns; ++i) {
                    EXPECT_EQ(0, zylSignalWait(signal_, timeoutMs));
                    EXPECT_EQ(0, zylSignalSet(reply));
                }
            });
        });
        EXPECT_EQ(0, allocationsOf([&] {
                      for (int i = 0; i < kTurns; ++i) {
                          EXPECT_EQ(0, zylSignalSet(signal_));
                          EXPECT_EQ(0, zylSignalWait(reply, timeoutMs));
                          EXPECT_EQ(0, zylSignalBroadcast(reply));
                      }
                  }));
        answerer.join();
        EXPECT_EQ(0, answererAllocations);

        int turn = 0;  // guarded by mutex_: even for this thread, odd for the other
        auto play = [&](int parity) {
            for (int i = 0; i < kTurns; ++i) {
                EXPECT_EQ(0, zylMutexLock(mutex_));
                while (turn % 2 != parity) {
                    EXPECT_NE(1, zylConditionWait(cond_, mutex_, timeoutMs));
                }
                ++turn;
                EXPECT_EQ(0, zylConditionBroadcast(cond_));
                EXPECT_EQ(0, zylConditionSet(cond_));
                EXPECT_EQ(0, zylMutexUnlock(mutex_));
            }
        };
        std::thread other([&] { answererAllocations = allocationsOf([&] { play(1); }); });
        EXPECT_EQ(0, allocationsOf([&] { play(0); }));
        other.join();
        EXPECT_EQ(0, answererAllocations);
    }
    EXPECT_EQ(0, zylSignalDeInit(reply));
}

}  // namespace
