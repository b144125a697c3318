// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search on small programs whose classes of equivalent
// executions are counted by hand, and on programs with racing outcomes, where
// it must reach exactly the outcomes the plain search reaches.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "zylo_check.h"
#include "zylo_common.h"

namespace {

namespace check = zylo::check;

// What the threads of one execution saw, one line per thread, and the
// distinct outcomes of all executions so far. Plain memory: one modelled
// thread runs at a time. A search split among processes writes each
// outcome to `sink` instead, a file they all append to.
std::vector<std::string> seen;
std::set<std::string> outcomes;
int sink = -1;

void note(size_t thread, const std::string& what) {
    if (seen.size() <= thread) seen.resize(thread + 1);
    seen[thread] += what + " ";
}

// Ends an execution: its outcome is each thread's line, in thread order, and
// the final view the body gives.
void finish(const std::string& final) {
    std::string outcome;
    for (size_t t = 0; t < seen.size(); ++t)
        outcome += std::to_string(t) + ": " + seen[t] + "| ";
    outcome += "final " + final;
    seen.clear();
    if (sink < 0) {
        outcomes.insert(outcome);
        return;
    }
    outcome += "\n";
    EXPECT_EQ(write(sink, outcome.data(), outcome.size()), static_cast<ssize_t>(outcome.size()));
}

// Runs `work(i)` on n threads of its own and joins them.
template <typename Work>
void onThreads(int n, Work work) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back(work, i);
    for (std::thread& thread : threads)
        thread.join();
}

// The realtime clock's reading `ms` milliseconds from now: a deadline.
timespec realtimeIn(long ms) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_nsec += ms * 1000000;
    now.tv_sec += now.tv_nsec / 1000000000;
    now.tv_nsec %= 1000000000;
    return now;
}

// n threads, each on a mutex of its own made before they start.
void ownMutexes(int n) {
    std::vector<void*> mutexes(static_cast<size_t>(n));
    for (void*& mutex : mutexes)
        zylMutexInit(&mutex);
    onThreads(n, [&](int i) {
        zylMutexLock(mutexes[static_cast<size_t>(i)]);
        zylMutexUnlock(mutexes[static_cast<size_t>(i)]);
    });
    for (void* mutex : mutexes)
        zylMutexDeInit(mutex);
}

// n threads, each taking one shared mutex once and noting how many came
// before it.
void sharedMutex(int n) {
    std::mutex mutex;
    int count = 0;
    onThreads(n, [&](int i) {
        const std::lock_guard<std::mutex> lock(mutex);
        note(static_cast<size_t>(i), std::to_string(count++));
    });
    finish(std::to_string(count));
}

// Two threads, each taking two shared mutexes in the same order.
void sameOrder() {
    std::mutex first;
    std::mutex second;
    int last = -1;
    onThreads(2, [&](int i) {
        const std::lock_guard<std::mutex> outer(first);
        const std::lock_guard<std::mutex> inner(second);
        note(static_cast<size_t>(i), std::to_string(last));
        last = i;
    });
    finish(std::to_string(last));
}

// A hand-off through a condition variable: a waiter with the predicate loop,
// a notifier that sets the flag and notifies under the mutex.
void conditionHandOff() {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    int waits = 0;
    std::thread notifier([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        changed.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ready) {
            changed.wait(lock);
            ++waits;
        }
    }
    notifier.join();
    note(0, "waited " + std::to_string(waits));
    finish("");
}

// zylSignal: a set and a wait with no time limit.
void signalPair() {
    void* done = nullptr;
    zylSignalInit(&done);
    void* setter = nullptr;
    zylThreadCreate([](void* signal) { return zylSignalSet(signal); }, done, &setter);
    note(0, std::to_string(zylSignalWait(done, 0)));
    zylThreadJoin(setter, nullptr);
    zylSignalDeInit(done);
    finish("");
}

// An input of three values, then two threads on one mutex.
void chosenInput() {
    const int input = check::choose(3);
    std::mutex mutex;
    int value = 0;
    onThreads(2, [&](int i) {
        const std::lock_guard<std::mutex> lock(mutex);
        value = value * 10 + i + input;
    });
    finish(std::to_string(value));
}

// Two threads on one mutex, one taking it before a long run of steps on a
// mutex of its own and the other after one: the two critical sections race
// from one end of the execution to the other.
void farApart() {
    constexpr int kSteps = 300;
    std::mutex shared;
    std::mutex own[2];
    int last = -1;
    // Made here, so that the threads do not race to make them.
    for (std::mutex* mutex : {&shared, &own[0], &own[1]})
        const std::lock_guard<std::mutex> lock(*mutex);
    onThreads(2, [&](int i) {
        auto work = [&] {
            for (int k = 0; k < kSteps; ++k) {
                const std::lock_guard<std::mutex> lock(own[i]);
            }
        };
        if (i == 1) work();
        {
            const std::lock_guard<std::mutex> lock(shared);
            note(static_cast<size_t>(i), std::to_string(last));
            last = i;
        }
        if (i == 0) work();
    });
    finish(std::to_string(last));
}

struct Counted {
    const char* name;
    void (*body)();
    long executions;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Counted& entry, std::ostream* out) {
    *out << entry.name;
}

const Counted kCounted[] = {
    // Each thread touches only its own mutex: every order is one class.
    {"two threads, own mutexes", [] { ownMutexes(2); }, 1},
    {"three threads, own mutexes", [] { ownMutexes(3); }, 1},
    // The critical sections on the one mutex in any order: N!.
    {"two threads, one mutex", [] { sharedMutex(2); }, 2},
    {"three threads, one mutex", [] { sharedMutex(3); }, 6},
    {"four threads, one mutex", [] { sharedMutex(4); }, 24},
    // Three inputs, each with the 2! orders of two threads on a mutex.
    {"choose and one mutex", chosenInput, 6},
    // The inner mutex is taken in the order the outer one was: 2! again.
    {"two mutexes in one order", sameOrder, 2},
    // The notifier's critical section before the waiter's (no wait), or after
    // it (one wait, woken by the notify): 2.
    {"condition hand-off", conditionHandOff, 2},
    // The same two for a set and a wait on a signal.
    {"signal set and wait", signalPair, 2},
    // The same 2! however many steps lie between the two.
    {"one mutex, far apart", farApart, 2},
};

check::Options unbounded(const char* name, check::Search search) {
    check::Options options;
    options.name = name;
    options.print = false;
    options.preemptions = check::kUnbounded;
    options.spuriousWakeups = 0;
    options.search = search;
    options.maxSeconds = 0;
    return options;
}

class ReductionCount : public ::testing::TestWithParam<Counted> {};

TEST_P(ReductionCount, ExploresOneExecutionPerClass) {
    const Counted& counted = GetParam();
    const check::Result result =
        check::explore(unbounded(counted.name, check::Search::Reduced), counted.body);
    // Passed, and complete but for the spurious wake-ups a wait could have had.
    EXPECT_TRUE(result.passed()) << result.summary << result.report;
    EXPECT_EQ(result.executions, counted.executions) << result.summary;
}

std::string testName(const char* text) {
    std::string name;
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReductionCount, ::testing::ValuesIn(kCounted),
                         [](const ::testing::TestParamInfo<Counted>& counted) {
                             return testName(counted.param.name);
                         });

// The bodies with racing outcomes.

// A try-lock against a locker: EBUSY or taken, and what it read.
void tryAgainstLock() {
    void* mutex = nullptr;
    zylMutexInit(&mutex);
    static int value;
    value = 0;
    void* trier = nullptr;
    zylThreadCreate(
        [](void* m) {
            const int result = zylMutexTryLock(m);
            note(1, "try " + std::to_string(result));
            if (result == 0) {
                note(1, "read " + std::to_string(value));
                value = 1;
                zylMutexUnlock(m);
            }
            return 0;
        },
        mutex, &trier);
    zylMutexLock(mutex);
    note(0, "read " + std::to_string(value));
    value = 2;
    zylMutexUnlock(mutex);
    zylThreadJoin(trier, nullptr);
    zylMutexDeInit(mutex);
    finish(std::to_string(value));
}

// A timed signal wait against a set, then a second wait that takes a set
// the first one missed.
void timedSignal() {
    void* done = nullptr;
    zylSignalInit(&done);
    void* setter = nullptr;
    zylThreadCreate([](void* signal) { return zylSignalSet(signal); }, done, &setter);
    const int first = zylSignalWait(done, 100);
    note(0, "first " + std::to_string(first));
    zylThreadJoin(setter, nullptr);
    if (first != 0) note(0, "second " + std::to_string(zylSignalWait(done, 100)));
    zylSignalDeInit(done);
    finish("");
}

// Two timed waiters and one notify_one: which one is woken, which time out.
void notifyOneOfTwo() {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    std::thread waiters[2];
    for (size_t i = 0; i < 2; ++i) {
        waiters[i] = std::thread([&, i] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!go) {
                const bool woken = changed.wait_for(lock, std::chrono::milliseconds(10)) ==
                                   std::cv_status::no_timeout;
                note(i + 1, woken ? "woken" : "timed out");
            }
            note(i + 1, go ? "go" : "no go");
        });
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        go = true;
        changed.notify_one();
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    finish("");
}

// Two waiters on a library condition and a broadcast: each wait's result and
// the flag it found.
void broadcastToTwo() {
    static void* mutex;
    static void* cond;
    static bool flag;
    flag = false;
    zylMutexInit(&mutex);
    zylConditionInit(&cond);
    void* waiters[2];
    static int index[2] = {1, 2};
    for (size_t i = 0; i < 2; ++i) {
        zylThreadCreate(
            [](void* raw) {
                const auto self = static_cast<size_t>(*static_cast<int*>(raw));
                zylMutexLock(mutex);
                if (!flag) note(self, "wait " + std::to_string(zylConditionWait(cond, mutex, 50)));
                note(self, flag ? "flag" : "no flag");
                zylMutexUnlock(mutex);
                return 0;
            },
            &index[i], &waiters[i]);
    }
    zylMutexLock(mutex);
    flag = true;
    zylConditionBroadcast(cond);
    zylMutexUnlock(mutex);
    for (void* waiter : waiters)
        zylThreadJoin(waiter, nullptr);
    zylConditionDeInit(cond);
    zylMutexDeInit(mutex);
    finish("");
}

// Two threads and the body meet at a barrier; each reads, after it, what the
// others wrote before it, and the order they took a mutex in before it.
struct BarrierOfThree {
    static inline void* barrier = nullptr;
    static inline void* mutex = nullptr;
    static inline int wrote[3] = {};
    static inline std::string arrivals;

    static void arrive(size_t self) {
        wrote[self] = static_cast<int>(self) + 1;
        zylMutexLock(mutex);
        arrivals += std::to_string(self);
        zylMutexUnlock(mutex);
        note(self, "passed " + std::to_string(zylBarrierWaitForThreads(barrier)));
        note(self, "read " + std::to_string(wrote[0] + wrote[1] + wrote[2]));
    }
};

void barrierOfThree() {
    using B = BarrierOfThree;
    B::arrivals.clear();
    zylBarrierInit(&B::barrier, 3);
    zylMutexInit(&B::mutex);
    void* threads[2];
    static int index[2] = {1, 2};
    for (size_t i = 0; i < 2; ++i) {
        B::wrote[i + 1] = 0;
        zylThreadCreate(
            [](void* raw) {
                B::arrive(static_cast<size_t>(*static_cast<int*>(raw)));
                return 0;
            },
            &index[i], &threads[i]);
    }
    B::wrote[0] = 0;
    B::arrive(0);
    for (void* thread : threads)
        zylThreadJoin(thread, nullptr);
    zylBarrierDeInit(B::barrier);
    zylMutexDeInit(B::mutex);
    finish(B::arrivals);
}

// A flag raised right after an unlock, read by the mutex's next holder.
void flagAfterUnlock() {
    std::mutex mutex;
    int value = 0;
    bool flag = false;
    std::thread writer([&] {
        mutex.lock();
        value = 1;
        mutex.unlock();
        flag = true;
    });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        note(0, "value " + std::to_string(value) + (flag ? " flag" : " no flag"));
    }
    writer.join();
    finish("");
}

// A waiter with the predicate loop that may wake spuriously: how many waits.
void spuriousHandOff() {
    conditionHandOff();
}

// Three threads append their letter to a string twice, each time under one
// mutex. "aacbcb" needs two preemptions: c is preempted by b after its first
// section, and b by c after its first.
std::string sectionsOfThree() {
    std::mutex mutex;
    std::string letters;
    onThreads(3, [&](int i) {
        for (int section = 0; section < 2; ++section) {
            const std::lock_guard<std::mutex> lock(mutex);
            letters += static_cast<char>('a' + i);
        }
    });
    return letters;
}

void twoSectionsEach() {
    finish(sectionsOfThree());
}

// A post against a timed wait that comes after a sleep: taken, or timed out
// because the post has not come yet.
void postAgainstTimedWaitAfterSleep() {
    sem_t sem;
    sem_init(&sem, 0, 0);
    std::thread poster([&] { sem_post(&sem); });
    std::thread waiter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const timespec deadline = realtimeIn(10);
        note(2, sem_timedwait(&sem, &deadline) == 0 ? "taken" : "timed out");
    });
    poster.join();
    waiter.join();
    sem_destroy(&sem);
    finish("");
}

// One post against two timed waits on two threads: both may time out.
void postAgainstTwoTimedWaits() {
    sem_t sem;
    sem_init(&sem, 0, 0);
    onThreads(3, [&](int i) {
        if (i == 0) {
            sem_post(&sem);
            return;
        }
        const timespec deadline = realtimeIn(10);
        note(static_cast<size_t>(i), sem_timedwait(&sem, &deadline) == 0 ? "taken" : "timed out");
    });
    int left = 0;
    sem_getvalue(&sem, &left);
    sem_destroy(&sem);
    finish(std::to_string(left));
}

// Two writers on one read-write lock, one of them after two sleeps: either
// may come first.
void writerAfterSleeps() {
    std::shared_mutex lock;
    std::string order;
    onThreads(2, [&](int i) {
        if (i == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::lock_guard<std::shared_mutex> hold(lock);
        order += static_cast<char>('a' + i);
    });
    finish(order);
}

// Three threads call one once routine: whose ran. On the platform's once
// call, which libstdc++'s std::call_once is built on (libc++'s checks its
// flag first with an atomic load in inline code, which only code built for
// the check shows).
struct OnceOfThree {
    static inline pthread_once_t control = PTHREAD_ONCE_INIT;
    static inline int winner = -1;
    static inline thread_local int self = -1;
    static void run() {
        winner = self;
    }
};

void onceOfThree() {
    using O = OnceOfThree;
    O::control = PTHREAD_ONCE_INIT;
    O::winner = -1;
    onThreads(3, [](int i) {
        O::self = i;
        pthread_once(&O::control, O::run);
    });
    finish(std::to_string(O::winner));
}

// Try-locks against locks on two mutexes, a thread's own held ones included.
void tryLocksOnTwo() {
    pthread_mutex_t a = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t b = PTHREAD_MUTEX_INITIALIZER;
    std::thread first([&] {
        const int tried = pthread_mutex_trylock(&a);
        note(1, "a " + std::to_string(tried));
        pthread_mutex_lock(&b);
        pthread_mutex_unlock(&b);
        if (tried == 0) pthread_mutex_unlock(&a);
    });
    pthread_mutex_lock(&a);
    pthread_mutex_lock(&b);
    const int again = pthread_mutex_trylock(&a);
    const int other = pthread_mutex_trylock(&b);
    note(0, "a " + std::to_string(again) + " b " + std::to_string(other));
    pthread_mutex_unlock(&b);
    pthread_mutex_unlock(&a);
    first.join();
    pthread_mutex_destroy(&a);
    pthread_mutex_destroy(&b);
    finish("");
}

// A notify and a timed wait on a std::condition_variable beside a library
// mutex that both threads take first.
void notifyBesideLibraryMutex() {
    void* gate = nullptr;
    zylMutexInit(&gate);
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::thread notifier([&] {
        zylMutexLock(gate);
        zylMutexUnlock(gate);
        const std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        changed.notify_one();
    });
    zylMutexLock(gate);
    zylMutexUnlock(gate);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ready) {
            const bool woken =
                changed.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::no_timeout;
            note(0, woken ? "woken" : "timed out");
        }
        note(0, ready ? "ready" : "not ready");
    }
    notifier.join();
    zylMutexDeInit(gate);
    finish("");
}

// A timed waiter on a condition of the library, woken by the first of two
// broadcasts under its mutex, which broadcasts in turn once it holds the
// mutex again; between the two, the broadcaster waits briefly on a
// std::condition_variable that a third thread notifies. The waiter's step
// after its wake-up races with the second broadcast, but cannot go before
// it, since the broadcaster then holds the mutex: the reversal is owed where
// that section's lock was taken, though the third thread could begin it at
// the race.
void wokenSectionAgainstASecond() {
    void* mutex = nullptr;
    void* condition = nullptr;
    zylMutexInit(&mutex);
    zylConditionInit(&condition);
    int broadcasts = 0;
    std::mutex other;
    std::condition_variable notified;
    int notifies = 0;
    std::thread waiter([&] {
        zylMutexLock(mutex);
        const int waited = broadcasts == 0 ? zylConditionWait(condition, mutex, 10) : -1;
        note(1, std::to_string(waited) + " after " + std::to_string(broadcasts));
        zylConditionBroadcast(condition);
        zylMutexUnlock(mutex);
    });
    std::thread broadcaster([&] {
        auto broadcast = [&] {
            zylMutexLock(mutex);
            ++broadcasts;
            zylConditionBroadcast(condition);
            zylMutexUnlock(mutex);
        };
        broadcast();
        {
            std::unique_lock<std::mutex> lock(other);
            std::string how = "not waited";
            if (notifies == 0) {
                how =
                    notified.wait_for(lock, std::chrono::milliseconds(1)) == std::cv_status::timeout
                        ? "timed out"
                        : "woken";
            }
            note(2, how + " after " + std::to_string(notifies));
        }
        broadcast();
    });
    {
        const std::lock_guard<std::mutex> lock(other);
        ++notifies;
        notified.notify_one();
    }
    waiter.join();
    broadcaster.join();
    zylConditionDeInit(condition);
    zylMutexDeInit(mutex);
    finish("");
}

// A notify under the mutex against a timed wait for it, and a third thread
// that reads the clock. The notify's step decides whether it finds the
// waiter still waiting or timed out already, and only in the second does it
// move the clock: the read before the timeout races with the notify there.
void notifyAgainstTimedWaitAndClock() {
    std::mutex mutex;
    std::condition_variable changed;
    int notified = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        std::string how = "not waited";
        if (notified == 0) {
            how = changed.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::timeout
                      ? "timed out"
                      : "woken";
        }
        note(1, how + ", " + std::to_string(notified));
    });
    std::thread reader([&] {
        const auto since = std::chrono::steady_clock::now() - start;
        note(2,
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) +
                 " ms");
    });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++notified;
        changed.notify_one();
    }
    waiter.join();
    reader.join();
    finish("");
}

// Write locks and timed locks of a mutex on three threads.
void writersAndTimedLocks() {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::string order;
    onThreads(3, [&](int i) {
        if (i != 1) {
            pthread_rwlock_wrlock(&lock);
            order += static_cast<char>('a' + i);
            pthread_rwlock_unlock(&lock);
        }
        const timespec deadline = realtimeIn(10);
        const int got = pthread_mutex_timedlock(&mutex, &deadline);
        note(static_cast<size_t>(i), "timed " + std::to_string(got));
        if (got == 0) pthread_mutex_unlock(&mutex);
    });
    pthread_rwlock_destroy(&lock);
    pthread_mutex_destroy(&mutex);
    finish(order);
}

// A timed condition wait against a set under the mutex, and what the waiter
// finds after it.
void timedConditionAgainstSet() {
    static void* mutex;
    static void* cond;
    static int sets;
    sets = 0;
    zylMutexInit(&mutex);
    zylConditionInit(&cond);
    void* setter = nullptr;
    zylThreadCreate(
        [](void*) {
            zylMutexLock(mutex);
            ++sets;
            zylConditionSet(cond);
            zylMutexUnlock(mutex);
            return 0;
        },
        nullptr, &setter);
    zylMutexLock(mutex);
    const int waited = zylConditionWait(cond, mutex, 10);
    note(0, "wait " + std::to_string(waited) + ", found " + std::to_string(sets));
    zylMutexUnlock(mutex);
    zylThreadJoin(setter, nullptr);
    zylConditionDeInit(cond);
    zylMutexDeInit(mutex);
    finish("");
}

// Small programs over two pthread mutexes and a read-write lock, as the
// differential fuzzer found them: each thread notes what it read of the data
// a mutex guards and what its try and timed locks returned.
struct TwoMutexes {
    static inline pthread_mutex_t mutex[2];
    static inline pthread_rwlock_t rwlock;
    static inline int data[2];
    static inline int rwdata;

    static void start() {
        for (pthread_mutex_t& m : mutex)
            pthread_mutex_init(&m, nullptr);
        pthread_rwlock_init(&rwlock, nullptr);
        data[0] = data[1] = rwdata = 0;
    }
    static void end() {
        for (pthread_mutex_t& m : mutex)
            pthread_mutex_destroy(&m);
        pthread_rwlock_destroy(&rwlock);
        finish(std::to_string(data[0]) + " " + std::to_string(data[1]) + " " +
               std::to_string(rwdata));
    }
    // Reads what the mutex guards and writes the thread's own tag there.
    static void held(size_t thread, int k, int tag) {
        note(thread, "m" + std::to_string(k) + "=" + std::to_string(data[k]));
        data[k] = tag;
    }
    static void lock(size_t thread, int k, int tag) {
        pthread_mutex_lock(&mutex[k]);
        held(thread, k, tag);
        pthread_mutex_unlock(&mutex[k]);
    }
    static void tryLock(size_t thread, int k, int tag) {
        if (pthread_mutex_trylock(&mutex[k]) != 0) {
            note(thread, "m" + std::to_string(k) + " busy");
            return;
        }
        held(thread, k, tag);
        pthread_mutex_unlock(&mutex[k]);
    }
    static void timedLock(size_t thread, int k, int tag, long ms) {
        const timespec deadline = realtimeIn(ms);
        if (pthread_mutex_timedlock(&mutex[k], &deadline) != 0) {
            note(thread, "m" + std::to_string(k) + " timed out");
            return;
        }
        held(thread, k, tag);
        pthread_mutex_unlock(&mutex[k]);
    }
    static void lockBoth(size_t thread, int tag) {
        pthread_mutex_lock(&mutex[0]);
        pthread_mutex_lock(&mutex[1]);
        held(thread, 0, tag);
        held(thread, 1, tag);
        pthread_mutex_unlock(&mutex[1]);
        pthread_mutex_unlock(&mutex[0]);
    }
    static void timedRw(size_t thread, bool write, long ms, int tag) {
        const timespec deadline = realtimeIn(ms);
        const int got = write ? pthread_rwlock_timedwrlock(&rwlock, &deadline)
                              : pthread_rwlock_timedrdlock(&rwlock, &deadline);
        rwHeld(thread, write, got, tag);
    }
    static void rw(size_t thread, bool write, int tag) {
        rwHeld(thread, write,
               write ? pthread_rwlock_wrlock(&rwlock) : pthread_rwlock_rdlock(&rwlock), tag);
    }
    static void rwHeld(size_t thread, bool write, int got, int tag) {
        if (got != 0) {
            note(thread, write ? "w timed out" : "r timed out");
            return;
        }
        note(thread, (write ? "w=" : "r=") + std::to_string(rwdata));
        if (write) rwdata = tag;
        pthread_rwlock_unlock(&rwlock);
    }
    // Runs the body's part and the threads' parts, as main and threads 1 and 2.
    template <typename Main, typename First, typename Second>
    static void run(Main body, First first, Second second) {
        start();
        std::thread one(first);
        std::thread two(second);
        body();
        one.join();
        two.join();
        end();
    }
};

// A try-lock of each mutex against a thread that takes both in one order.
void tryLocksAgainstBoth() {
    using M = TwoMutexes;
    M::start();
    std::thread both([] { M::lockBoth(1, 20); });
    M::tryLock(0, 1, 10);
    M::tryLock(0, 0, 11);
    both.join();
    M::end();
}

// Two timed locks of one mutex against two locks of it: both may time out.
void timedLocksAgainstLocks() {
    using M = TwoMutexes;
    M::run([] { M::lock(0, 0, 10); }, [] { M::lock(1, 0, 20); },
           [] {
               M::timedLock(2, 0, 30, 1);
               M::timedLock(2, 0, 31, 5);
           });
}

// A thread that waited for a mutex is preempted as soon as it has it.
void tryLocksAfterAWait() {
    using M = TwoMutexes;
    M::run(
        [] {
            M::tryLock(0, 1, 10);
            M::tryLock(0, 0, 11);
        },
        [] {
            M::tryLock(1, 0, 20);
            M::tryLock(1, 1, 21);
        },
        [] {
            M::tryLock(2, 1, 30);
            M::lock(2, 1, 31);
        });
}

// A try-lock that comes after a thread took both mutexes, in a thread whose
// own sections came between that thread's two locks.
void tryLockAfterBoth() {
    using M = TwoMutexes;
    M::run([] { M::tryLock(0, 0, 10); },
           [] {
               M::lock(1, 0, 20);
               M::tryLock(1, 1, 21);
               M::tryLock(1, 0, 22);
           },
           [] { M::lockBoth(2, 30); });
}

// A try-lock of the second mutex between sections of the first.
void tryLockBetweenSections() {
    using M = TwoMutexes;
    M::run([] { M::tryLock(0, 1, 10); }, [] { M::lockBoth(1, 20); },
           [] {
               M::lock(2, 0, 30);
               M::tryLock(2, 1, 31);
               M::lock(2, 0, 32);
           });
}

// Timed read and write locks, then untimed ones.
void timedReadersAndWriters() {
    using M = TwoMutexes;
    M::run([] {},
           [] {
               M::timedRw(1, true, 5, 10);
               M::rw(1, true, 20);
           },
           [] {
               M::timedRw(2, false, 1, 0);
               M::rw(2, false, 0);
           });
}

// A body, the largest preemption bound at which the plain search is cheap on
// it (kUnbounded: every bound), and the spurious wake-ups of both searches.
struct Compared {
    const char* name;
    void (*body)();
    int plainBound;
    int spuriousWakeups;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Compared& entry, std::ostream* out) {
    *out << entry.name;
}

const Compared kCompared[] = {
    {"last writer wins", [] { sharedMutex(2); }, check::kUnbounded, 0},
    {"last writer of three", [] { sharedMutex(3); }, 2, 0},
    {"two mutexes in one order", sameOrder, 2, 0},
    {"two sections each of three", twoSectionsEach, 2, 0},
    {"try-lock against a lock", tryAgainstLock, check::kUnbounded, 0},
    {"signal set and wait", signalPair, check::kUnbounded, 0},
    {"timed signal wait", timedSignal, check::kUnbounded, 0},
    {"notify one of two", notifyOneOfTwo, 2, 0},
    {"broadcast to two", broadcastToTwo, 2, 0},
    {"barrier of three", barrierOfThree, 2, 0},
    {"condition hand-off, spurious", spuriousHandOff, check::kUnbounded, 1},
    {"choose and one mutex", chosenInput, check::kUnbounded, 0},
    {"post against a timed wait after a sleep", postAgainstTimedWaitAfterSleep, check::kUnbounded,
     0},
    {"post against two timed waits", postAgainstTwoTimedWaits, 2, 0},
    {"writer after sleeps", writerAfterSleeps, check::kUnbounded, 0},
    {"once of three", onceOfThree, 2, 0},
    {"try-locks on two mutexes", tryLocksOnTwo, check::kUnbounded, 0},
    {"notify beside a library mutex", notifyBesideLibraryMutex, 2, 0},
    {"writers and timed locks", writersAndTimedLocks, 2, 0},
    {"timed condition wait against a set", timedConditionAgainstSet, check::kUnbounded, 0},
    {"try-locks against both", tryLocksAgainstBoth, check::kUnbounded, 0},
    {"timed locks against locks", timedLocksAgainstLocks, 2, 0},
    {"try-locks after a wait", tryLocksAfterAWait, 2, 0},
    {"try-lock after both", tryLockAfterBoth, 2, 0},
    {"try-lock between sections", tryLockBetweenSections, 2, 0},
    {"timed readers and writers", timedReadersAndWriters, 2, 0},
    {"notify against a timed wait and a clock read", notifyAgainstTimedWaitAndClock,
     check::kUnbounded, 0},
    {"woken section against a second", wokenSectionAgainstASecond, 2, 0},
};

class ReductionOutcomes : public ::testing::TestWithParam<Compared> {};

// At each preemption bound the reduced search reaches exactly the outcomes
// the plain search reaches at that bound. Past the bound at which the plain
// search is cheap on a body, the reduced search must still reach every
// outcome the plain search reached there.
TEST_P(ReductionOutcomes, AreThoseOfThePlainSearch) {
    const Compared& compared = GetParam();
    auto outcomesOf = [&compared](check::Search search, int preemptions) {
        check::Options options = unbounded(compared.name, search);
        options.preemptions = preemptions;
        options.spuriousWakeups = compared.spuriousWakeups;
        outcomes.clear();
        seen.clear();
        const check::Result result = check::explore(options, compared.body);
        EXPECT_TRUE(result.passed()) << result.summary << result.report;
        return outcomes;
    };
    std::set<std::string> plain;
    for (const int bound : {0, 1, 2, check::kUnbounded}) {
        const bool cheap = compared.plainBound == check::kUnbounded ||
                           (bound != check::kUnbounded && bound <= compared.plainBound);
        if (cheap) plain = outcomesOf(check::Search::Plain, bound);
        const std::set<std::string> reduced = outcomesOf(check::Search::Reduced, bound);
        for (const std::string& outcome : plain)
            EXPECT_EQ(reduced.count(outcome), 1U) << "bound " << bound << ", missed: " << outcome;
        if (!cheap) continue;
        for (const std::string& outcome : reduced)
            EXPECT_EQ(plain.count(outcome), 1U) << "bound " << bound << ", not plain: " << outcome;
    }
}

// Split among processes, the reduced search reaches exactly the outcomes it
// reaches in one, unbounded: each subtree starts from a decision whose
// sleeping options stand only for executions explored in another.
TEST_P(ReductionOutcomes, SplitAmongProcessesAreThoseOfOneSearch) {
#ifdef ZYLO_TESTS_EMULATED
    // User-mode emulation cannot start threads in a forked child of a
    // program that has threads: its own assertions stop the child.
    GTEST_SKIP() << "the split search forks, and threads in a forked child need a real processor";
#endif
    const Compared& compared = GetParam();
    check::Options options = unbounded(compared.name, check::Search::Reduced);
    options.spuriousWakeups = compared.spuriousWakeups;
    outcomes.clear();
    seen.clear();
    const check::Result one = check::explore(options, compared.body);
    ASSERT_TRUE(one.passed()) << one.summary << one.report;

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    sink = fileno(file);
    ASSERT_EQ(fcntl(sink, F_SETFL, O_APPEND), 0);
    options.workers = 2;
    const check::Result split = check::explore(options, compared.body);
    sink = -1;
    EXPECT_TRUE(split.passed()) << split.summary << split.report;
    std::set<std::string> parts;
    std::rewind(file);
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        parts.insert(text);
    }
    static_cast<void>(std::fclose(file));
    for (const std::string& outcome : outcomes)
        EXPECT_EQ(parts.count(outcome), 1U) << "missed when split: " << outcome;
    for (const std::string& outcome : parts)
        EXPECT_EQ(outcomes.count(outcome), 1U) << "only when split: " << outcome;
}

// A flag written outside the mutex and read under it is a data race on plain
// data, which no modelled call shows: the reduced search takes the write and
// the read to commute and explores one order of them, the plain search both
// (and ThreadSanitizer finds the race).
TEST(ReductionOutcomes, ARaceOnPlainDataIsLeftToThePlainSearch) {
    auto outcomesOf = [](check::Search search) {
        outcomes.clear();
        seen.clear();
        EXPECT_TRUE(
            check::explore(unbounded("flag after an unlock", search), flagAfterUnlock).passed());
        return outcomes;
    };
    const std::set<std::string> plain = outcomesOf(check::Search::Plain);
    const std::set<std::string> reduced = outcomesOf(check::Search::Reduced);
    EXPECT_EQ(plain.size(), 3U);
    EXPECT_LT(reduced.size(), plain.size());
    for (const std::string& outcome : reduced)
        EXPECT_EQ(plain.count(outcome), 1U) << outcome;
}

// A failure that needs two preemptions is found at bound 2 by both searches
// and by the default options, and not at bound 1; an increasing bound reports
// it at 2, and a budget that runs out during bound 2 claims bound 1 only.
TEST(ReductionBounds, FailWhereThePlainSearchFails) {
    auto body = [] { check::expect(sectionsOfThree() != "aacbcb", "the letters came aacbcb"); };
    struct Row {
        check::Search search;
        int preemptions;
        check::Verdict verdict;
    };
    const Row rows[] = {
        {check::Search::Plain, 1, check::Verdict::CompleteWithinBounds},
        {check::Search::Plain, 2, check::Verdict::Failed},
        {check::Search::Reduced, 1, check::Verdict::CompleteWithinBounds},
        {check::Search::Reduced, 2, check::Verdict::Failed},
        {check::Search::Reduced, check::kUnbounded, check::Verdict::Failed},
        {check::Search::Reduced, check::kIncreasing, check::Verdict::Failed},
    };
    for (const Row& row : rows) {
        check::Options options = unbounded("aacbcb", row.search);
        options.preemptions = row.preemptions;
        const check::Result result = check::explore(options, body);
        EXPECT_EQ(result.verdict, row.verdict) << result.summary;
        if (row.preemptions == check::kIncreasing) {
            EXPECT_NE(result.summary.find("with the preemption bound at 2"), std::string::npos)
                << result.summary;
        }
    }
    check::Options defaults;
    defaults.print = false;
    EXPECT_EQ(check::explore(defaults, body).verdict, check::Verdict::Failed);

    // Bound 0 takes 6 executions and bound 1 138 more; the failure comes 44
    // executions into bound 2.
    check::Options budget = unbounded("aacbcb", check::Search::Reduced);
    budget.preemptions = check::kIncreasing;
    budget.maxExecutions = 170;
    const check::Result cut = check::explore(budget, body);
    EXPECT_EQ(cut.verdict, check::Verdict::CompleteWithinBounds) << cut.summary;
    EXPECT_EQ(cut.completeUpTo, 1) << cut.summary;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReductionOutcomes, ::testing::ValuesIn(kCompared),
                         [](const ::testing::TestParamInfo<Compared>& compared) {
                             return testName(compared.param.name);
                         });

}  // namespace
