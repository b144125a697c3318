// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The C++ standard's primitives that rest on platform calls beyond the
// mutex and the condition variable: timed mutexes, read-write locks and
// std::call_once. Each is taken over by the checker: a planted bug is found,
// its correct twin passes, and the reduced search reaches every outcome the
// plain search reaches. The futex system call itself is here too; what the
// C++ runtime builds on it is in primitives20_test.cpp, which needs C++20.

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

check::Options quietOptions(const std::string& name, check::Search search) {
    check::Options options;
    options.name = name;
    options.print = false;
    options.search = search;
    options.stallSeconds = 2;
    return options;
}

// The letters and digits of a case's name, for its test's name.
std::string testName(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) text += *c;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Planted bugs and their correct twins
// ---------------------------------------------------------------------------

struct Case {
    const char* name;
    void (*body)();
    check::Failure failure;  // None: the body is correct and passes
    const char* message;     // a part of the failure's message
    // Whether the default, reduced search finds the bug too: it does not
    // when the bug lies in an order of atomics between modelled calls.
    bool reduced = true;
};

void PrintTo(const Case& entry, std::ostream* out) {
    *out << entry.name;
}

// A thread that holds `mutex` across a switch: the other thread's timed lock
// may find it held, and then either time out or be granted once it is free.
template <typename Mutex>
std::thread holding(Mutex& mutex, bool& inside) {
    return std::thread([&mutex, &inside] {
        const std::lock_guard<Mutex> hold(mutex);
        inside = true;
        std::this_thread::yield();
        inside = false;
    });
}

void timedLockHeldOnlyWhenTaken() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    if (mutex.try_lock_for(5ms)) {
        check::expect(!inside, "the timed lock was granted while the holder held it");
        mutex.unlock();
    }
    holder.join();
}

void timedLockResultIgnored() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    static_cast<void>(mutex.try_lock_for(5ms));  // the bug: a timeout leaves it unheld
    mutex.unlock();
    holder.join();
}

// A recursive timed mutex taken again by its holder, on the realtime clock
// (pthread_mutex_timedlock) inside one on the steady clock (_clocklock).
void recursiveTimedLockNests() {
    std::recursive_timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    if (mutex.try_lock_for(5ms)) {
        check::expect(mutex.try_lock_until(std::chrono::system_clock::now() + 1ms),
                      "the holder could not take its recursive mutex again");
        check::expect(!inside, "the timed lock was granted while the holder held it");
        mutex.unlock();
        mutex.unlock();
    }
    holder.join();
}

// A timeout comes at its deadline on the virtual clock.
void timedOutLockMovesTheClock() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    const Steady::time_point before = Steady::now();
    if (mutex.try_lock_for(5ms)) {
        mutex.unlock();
    } else {
        check::expect(Steady::now() - before >= 5ms, "the timed lock timed out early");
        check::expect(Steady::now() - before < 1s, "the timed lock timed out late");
    }
    holder.join();
}

// A deadline that never comes is a lock with no time limit: taken in the
// opposite order to another mutex, a deadlock.
void foreverTimedLockDeadlocks() {
    std::timed_mutex timed;
    std::mutex plain;
    std::thread other([&] {
        const std::lock_guard<std::mutex> first(plain);
        if (timed.try_lock_until(Steady::time_point::max())) timed.unlock();
    });
    {
        const std::lock_guard<std::timed_mutex> first(timed);
        const std::lock_guard<std::mutex> second(plain);
    }
    other.join();
}

// A value loaded once under a read-write lock: a reader that finds it
// missing takes the write lock and loads it. Without a second look under the
// write lock, two such readers both load it.
template <bool kLooksAgain>
void loadOnce() {
    std::shared_mutex lock;
    bool loaded = false;
    int loads = 0;
    auto reader = [&] {
        {
            const std::shared_lock<std::shared_mutex> read(lock);
            if (loaded) return;
        }
        const std::unique_lock<std::shared_mutex> write(lock);
        if (kLooksAgain && loaded) return;
        ++loads;
        loaded = true;
    };
    std::thread other(reader);
    reader();
    other.join();
    check::expect(loads == 1, "the value was loaded " + std::to_string(loads) + " times");
}

// A read-write lock and a mutex taken in opposite orders: a deadlock once
// one side writes, none while both only read (a read lock waits only for a
// writer).
template <bool kWrites>
void oppositeOrders() {
    std::shared_mutex shared;
    std::mutex plain;
    std::thread other([&] {
        const std::shared_lock<std::shared_mutex> first(shared);
        const std::lock_guard<std::mutex> second(plain);
    });
    {
        const std::lock_guard<std::mutex> first(plain);
        if (kWrites) {
            const std::unique_lock<std::shared_mutex> second(shared);
        } else {
            const std::shared_lock<std::shared_mutex> second(shared);
        }
    }
    other.join();
}

// Timed and try locks of a shared_timed_mutex, on both sides.
void sharedTimedLocksHeldOnlyWhenTaken() {
    std::shared_timed_mutex lock;
    int value = 0;
    std::thread writer([&] {
        if (lock.try_lock_for(5ms)) {
            ++value;
            lock.unlock();
        }
    });
    if (lock.try_lock_shared_until(std::chrono::system_clock::now() + 5ms)) {
        const int seen = value;
        if (lock.try_lock_shared()) lock.unlock_shared();
        check::expect(seen == value, "the value changed under a read lock");
        lock.unlock_shared();
    }
    writer.join();
}

void sharedTimedLockResultIgnored() {
    std::shared_timed_mutex lock;
    std::thread reader([&] { const std::shared_lock<std::shared_timed_mutex> read(lock); });
    static_cast<void>(lock.try_lock_for(5ms));  // the bug: a timeout leaves it unheld
    lock.unlock();
    reader.join();
}

// A value made once by std::call_once, whose routine raises a ready flag
// and then makes the value, each under a mutex. A thread that looks at the
// flag instead of calling call_once can see the value unmade; one that calls
// it waits for the run to end.
template <bool kCallsOnce>
void initialiseOnce() {
    std::once_flag once;
    std::mutex mutex;
    bool ready = false;
    int value = 0;
    int runs = 0;
    auto make = [&] {
        ++runs;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            ready = true;
        }
        const std::lock_guard<std::mutex> hold(mutex);
        value = 42;
    };
    std::thread other([&] { std::call_once(once, make); });
    bool seen = false;
    int got = 0;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        seen = ready;
        got = value;
    }
    if (kCallsOnce || !seen) {
        std::call_once(once, make);
        const std::lock_guard<std::mutex> hold(mutex);
        got = value;
    }
    check::expect(got == 42, "the value was used before it was made");
    other.join();
    check::expect(runs == 1, "the routine ran " + std::to_string(runs) + " times");
}

// A routine that throws on its first run: the next caller runs it again.
void onceRetriedAfterAnException() {
    std::once_flag once;
    int attempts = 0;
    int made = 0;
    auto make = [&] {
        if (++attempts == 1) throw std::runtime_error("not yet");
        ++made;
    };
    auto call = [&] {
        try {
            std::call_once(once, make);
        } catch (const std::runtime_error&) {
            std::call_once(once, make);
        }
    };
    std::thread other(call);
    call();
    other.join();
    check::expect(made == 1 && attempts == 2, "the routine did not run once more after throwing");
}

void onceCalledInsideItsRoutine() {
    std::once_flag once;
    std::call_once(once, [&once] { std::call_once(once, [] {}); });
}

// The other thread's routine takes a mutex that main holds while it waits
// for that routine.
void onceAndAMutexDeadlock() {
    std::once_flag once;
    std::mutex mutex;
    std::thread other(
        [&] { std::call_once(once, [&mutex] { const std::lock_guard<std::mutex> hold(mutex); }); });
    {
        const std::lock_guard<std::mutex> hold(mutex);
        std::call_once(once, [] {});
    }
    other.join();
}

// The futex call as the C++ runtime makes it: its result, or the error.
long futexCall(int* word, int op, int value, const timespec* timeout = nullptr,
               int bits = static_cast<int>(FUTEX_BITSET_MATCH_ANY)) {
    const long result = syscall(SYS_futex, word, op, value, timeout, nullptr, bits);
    return result == -1 ? -errno : result;
}

long long steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

// A waiter that waits while the word is 0. The word is raised and then
// woken, or (the bug) woken and then raised: a waiter that looks again
// between the two waits for ever.
template <bool kRaisesFirst>
void futexHandOff() {
    int word = 0;
    std::thread waiter([&word] {
        while (__atomic_load_n(&word, __ATOMIC_SEQ_CST) == 0)
            futexCall(&word, FUTEX_WAIT_PRIVATE, 0);
    });
    if (kRaisesFirst) __atomic_store_n(&word, 1, __ATOMIC_SEQ_CST);
    futexCall(&word, FUTEX_WAKE_PRIVATE, 1);
    if (!kRaisesFirst) __atomic_store_n(&word, 1, __ATOMIC_SEQ_CST);
    waiter.join();
}

// What one thread's futex calls give, with no other thread: a word that
// differs, timeouts on each clock, a wake of nobody, bits of none.
void futexCallsAlone() {
    int word = 1;
    check::expect(futexCall(&word, FUTEX_WAIT, 0) == -EAGAIN, "a changed word did not refuse");
    word = 0;
    const timespec fiveMs{0, 5000000};
    long long before = steadyNanos();
    check::expect(futexCall(&word, FUTEX_WAIT_PRIVATE, 0, &fiveMs) == -ETIMEDOUT,
                  "a relative wait did not time out");
    check::expect(steadyNanos() - before == 5000000, "a relative wait took the wrong time");
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 7000000;
    before = steadyNanos();
    check::expect(futexCall(&word, FUTEX_WAIT_BITSET_PRIVATE, 0, &deadline) == -ETIMEDOUT,
                  "an absolute wait did not time out");
    check::expect(steadyNanos() - before == 7000000, "an absolute wait took the wrong time");
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    before = steadyNanos();
    check::expect(
        futexCall(&word, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, 0, &deadline) == -ETIMEDOUT,
        "a realtime wait did not time out");
    check::expect(steadyNanos() - before == 2000000000LL, "a realtime wait took the wrong time");
    check::expect(futexCall(&word, FUTEX_WAKE, 1) == 0, "a wake of nobody woke someone");
    check::expect(futexCall(&word, FUTEX_WAIT_BITSET, 0, nullptr, 0) == -EINVAL,
                  "a wait for no bits was taken");
}

// A wake reaches only waiters whose bits match its own.
void futexBitsChooseTheWaiter() {
    int word = 0;
    bool woken[2] = {};
    auto waiter = [&word](int bits, bool& done) {
        return std::thread([&word, bits, &done] {
            futexCall(&word, FUTEX_WAIT_BITSET_PRIVATE, 0, nullptr, bits);
            done = true;
        });
    };
    std::thread first = waiter(1, woken[0]);
    std::thread second = waiter(2, woken[1]);
    // Until the second waits: a wake before its wait reaches nobody.
    while (futexCall(&word, FUTEX_WAKE_BITSET_PRIVATE, 1, nullptr, 2) == 0)
        std::this_thread::yield();
    second.join();
    check::expect(!woken[0], "a wake for other bits reached a waiter");
    while (futexCall(&word, FUTEX_WAKE_PRIVATE, 1) == 0)
        std::this_thread::yield();
    first.join();
}

void futexRequeueIsNotModelled() {
    int word = 0;
    int other = 0;
    syscall(SYS_futex, &word, FUTEX_CMP_REQUEUE_PRIVATE, 1, 1, &other, 0);
}

// The same calls made directly, as any C++ runtime's program may make them
// (another runtime builds its timed and shared mutexes and call_once on
// mutexes and condition variables instead).

timespec realtimeAfter(long long nanos) {
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    const long long sum = time.tv_nsec + nanos;
    time.tv_sec += static_cast<time_t>(sum / 1000000000);
    time.tv_nsec = static_cast<long>(sum % 1000000000);
    return time;
}

// A timed lock whose result is looked at, or (the bug) ignored before the
// unlock; a clock the platform cannot measure a lock on is refused.
template <bool kLooks>
void platformTimedLock() {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::thread holder([&mutex] {
        pthread_mutex_lock(&mutex);
        std::this_thread::yield();
        pthread_mutex_unlock(&mutex);
    });
    const timespec deadline = realtimeAfter(5000000);
    check::expect(pthread_mutex_clocklock(&mutex, CLOCK_PROCESS_CPUTIME_ID, &deadline) == EINVAL,
                  "a lock on a CPU clock was not refused");
    const int taken = pthread_mutex_timedlock(&mutex, &deadline);
    check::expect(taken == 0 || taken == ETIMEDOUT, "the timed lock gave " + std::to_string(taken));
    if (!kLooks || taken == 0) pthread_mutex_unlock(&mutex);
    holder.join();
    pthread_mutex_destroy(&mutex);
}

// A read-write lock and a mutex taken in opposite orders.
template <bool kWrites>
void platformOppositeOrders() {
    pthread_rwlock_t shared = PTHREAD_RWLOCK_INITIALIZER;
    pthread_mutex_t plain = PTHREAD_MUTEX_INITIALIZER;
    std::thread other([&] {
        pthread_rwlock_rdlock(&shared);
        pthread_mutex_lock(&plain);
        pthread_mutex_unlock(&plain);
        pthread_rwlock_unlock(&shared);
    });
    pthread_mutex_lock(&plain);
    if (kWrites) {
        pthread_rwlock_wrlock(&shared);
    } else {
        pthread_rwlock_rdlock(&shared);
    }
    pthread_rwlock_unlock(&shared);
    pthread_mutex_unlock(&plain);
    other.join();
    pthread_rwlock_destroy(&shared);
}

// A read-write lock made by its init: a try write lock while a reader holds
// it is refused, and a destroy while held is misuse.
template <bool kDestroysWhileHeld>
void platformRwlockLife() {
    pthread_rwlock_t lock;
    pthread_rwlock_init(&lock, nullptr);
    pthread_rwlock_rdlock(&lock);
    check::expect(pthread_rwlock_tryrdlock(&lock) == 0, "a second read lock was refused");
    check::expect(pthread_rwlock_trywrlock(&lock) == EBUSY, "a write lock was taken from readers");
    pthread_rwlock_unlock(&lock);
    if (!kDestroysWhileHeld) pthread_rwlock_unlock(&lock);
    pthread_rwlock_destroy(&lock);
}

int onceRuns = 0;
pthread_once_t* onceControl = nullptr;

void countedRoutine() {
    ++onceRuns;
    std::this_thread::yield();
}

void reenteringRoutine() {
    pthread_once(onceControl, countedRoutine);
}

// Two threads through one control: the routine runs once, and the thread
// that comes while it runs waits; or (the bug) the routine calls
// pthread_once on its own control.
template <bool kReenters>
void platformOnce() {
    pthread_once_t control = PTHREAD_ONCE_INIT;
    onceControl = &control;
    onceRuns = 0;
    void (*routine)() = kReenters ? reenteringRoutine : countedRoutine;
    std::thread other([&] { pthread_once(&control, routine); });
    pthread_once(&control, routine);
    check::expect(onceRuns == 1, "the routine had not run once when pthread_once returned");
    other.join();
}

// An item handed over through a semaphore: the consumer waits for its
// post, or (the bug) tries once and goes on whatever it got.
template <bool kWaits>
void semaphoreHandOff() {
    sem_t ready;
    sem_init(&ready, 0, 0);
    int item = 0;
    std::thread producer([&] {
        item = 7;
        sem_post(&ready);
    });
    if (kWaits) {
        sem_wait(&ready);
    } else {
        static_cast<void>(sem_trywait(&ready));
    }
    check::expect(item == 7, "an item was taken before it was made");
    producer.join();
    sem_destroy(&ready);
}

// One thread's semaphore calls: the value read, a try at 0, timed waits that
// time out at their deadlines, a clock that cannot be waited on.
void semaphoreCallsAlone() {
    sem_t sem;
    sem_init(&sem, 0, 2);
    int value = 0;
    sem_getvalue(&sem, &value);
    check::expect(value == 2, "the value read is " + std::to_string(value));
    sem_wait(&sem);
    check::expect(sem_trywait(&sem) == 0, "a try above 0 was refused");
    check::expect(sem_trywait(&sem) == -1 && errno == EAGAIN, "a try at 0 was taken");
    const long long before = steadyNanos();
    const timespec deadline = realtimeAfter(5000000);
    check::expect(sem_timedwait(&sem, &deadline) == -1 && errno == ETIMEDOUT,
                  "a timed wait at 0 did not time out");
    check::expect(steadyNanos() - before == 5000000, "a timed wait took the wrong time");
    check::expect(sem_clockwait(&sem, CLOCK_PROCESS_CPUTIME_ID, &deadline) == -1 && errno == EINVAL,
                  "a wait on a CPU clock was not refused");
    sem_post(&sem);
    sem_getvalue(&sem, &value);
    check::expect(value == 1, "the value after a post is " + std::to_string(value));
    sem_destroy(&sem);
}

// A semaphore destroyed while another thread may wait on it.
void semaphoreDestroyedWhileWaitedOn() {
    sem_t sem;
    sem_init(&sem, 0, 0);
    std::thread waiter([&sem] {
        const timespec deadline = realtimeAfter(1000000);
        sem_timedwait(&sem, &deadline);
    });
    std::this_thread::yield();
    sem_destroy(&sem);
    waiter.join();
}

// Two threads through two rounds of a platform barrier, each reading the
// other's part of a round after it; exactly one of them is told it opened
// each round. A barrier for three never opens.
template <unsigned kCount>
void platformBarrier() {
    pthread_barrier_t round;
    pthread_barrier_init(&round, nullptr, kCount);
    int parts[2] = {};
    int serial = 0;
    auto work = [&](int self) {
        for (int pass = 1; pass <= 2; ++pass) {
            parts[self] = pass;
            if (pthread_barrier_wait(&round) == PTHREAD_BARRIER_SERIAL_THREAD) ++serial;
            check::expect(parts[1 - self] == pass, "a part was read before its round ended");
            if (pthread_barrier_wait(&round) == PTHREAD_BARRIER_SERIAL_THREAD) ++serial;
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    check::expect(serial == 4, "the rounds had " + std::to_string(serial) + " serial threads");
    pthread_barrier_destroy(&round);
}

// A counter under a spin lock; or (the bug) a try whose result is ignored
// before the unlock.
template <bool kLocks>
void platformSpinLock() {
    pthread_spinlock_t lock;
    pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE);
    int count = 0;
    auto add = [&] {
        if (kLocks) {
            pthread_spin_lock(&lock);
        } else {
            static_cast<void>(pthread_spin_trylock(&lock));
        }
        ++count;
        pthread_spin_unlock(&lock);
    };
    std::thread other(add);
    add();
    other.join();
    check::expect(count == 2, "an increment was lost");
    pthread_spin_destroy(&lock);
}

constexpr Case kStandardCases[] = {
    {"timed lock held only when taken", timedLockHeldOnlyWhenTaken, check::Failure::None, ""},
    {"timed lock result ignored", timedLockResultIgnored, check::Failure::Misuse,
     "main unlocks mutex#1, which thread#1 holds"},
    {"recursive timed lock nests", recursiveTimedLockNests, check::Failure::None, ""},
    {"timed out lock moves the clock", timedOutLockMovesTheClock, check::Failure::None, ""},
    {"forever timed lock deadlocks", foreverTimedLockDeadlocks, check::Failure::Deadlock,
     "thread#1 waits to lock mutex#1 (held by main)"},
    {"load once looking again", loadOnce<true>, check::Failure::None, ""},
    {"load once without looking again", loadOnce<false>, check::Failure::Expectation,
     "the value was loaded 2 times"},
    {"opposite orders of reads", oppositeOrders<false>, check::Failure::None, ""},
    {"opposite orders with a write", oppositeOrders<true>, check::Failure::Deadlock,
     "main waits to lock rwlock#1 for writing (held by thread#1)"},
    {"shared timed locks held only when taken", sharedTimedLocksHeldOnlyWhenTaken,
     check::Failure::None, ""},
    {"shared timed lock result ignored", sharedTimedLockResultIgnored, check::Failure::Misuse,
     "main unlocks rwlock#1, which it does not hold: held for reading by thread#1"},
    {"initialise once by call_once", initialiseOnce<true>, check::Failure::None, ""},
    {"initialise once by a flag", initialiseOnce<false>, check::Failure::Expectation,
     "the value was used before it was made"},
    {"once retried after an exception", onceRetriedAfterAnException, check::Failure::None, ""},
    {"once called inside its routine", onceCalledInsideItsRoutine, check::Failure::Misuse,
     "main calls pthread_once on once#1 inside its own routine"},
    {"once and a mutex deadlock", onceAndAMutexDeadlock, check::Failure::Deadlock,
     "main waits for once#1, whose routine thread#1 runs"},
};

constexpr Case kPlatformCases[] = {
    {"timed lock looked at", platformTimedLock<true>, check::Failure::None, ""},
    {"timed lock ignored", platformTimedLock<false>, check::Failure::Misuse,
     "main unlocks mutex#1, which thread#1 holds"},
    {"rwlock opposite orders of reads", platformOppositeOrders<false>, check::Failure::None, ""},
    {"rwlock opposite orders with a write", platformOppositeOrders<true>, check::Failure::Deadlock,
     "the cycle: main waits for rwlock#1, which thread#1 holds; thread#1 waits for mutex#1"},
    {"rwlock made and destroyed", platformRwlockLife<false>, check::Failure::None, ""},
    {"rwlock destroyed while held", platformRwlockLife<true>, check::Failure::Misuse,
     "main destroys rwlock#1 while main holds it"},
    {"pthread_once waited for", platformOnce<false>, check::Failure::None, ""},
    {"pthread_once inside its routine", platformOnce<true>, check::Failure::Misuse,
     "calls pthread_once on once#1 inside its own routine"},
    {"semaphore waited on", semaphoreHandOff<true>, check::Failure::None, ""},
    {"semaphore tried once", semaphoreHandOff<false>, check::Failure::Expectation,
     "an item was taken before it was made"},
    {"semaphore calls alone", semaphoreCallsAlone, check::Failure::None, ""},
    {"semaphore destroyed while waited on", semaphoreDestroyedWhileWaitedOn, check::Failure::Misuse,
     "main destroys sem#1 while thread#1 waits for it"},
    {"barrier rounds", platformBarrier<2>, check::Failure::None, ""},
    {"barrier for one too many", platformBarrier<3>, check::Failure::Deadlock,
     "waits at pbarrier#1 for threads that never come"},
    {"spin lock taken", platformSpinLock<true>, check::Failure::None, ""},
    {"spin lock try ignored", platformSpinLock<false>, check::Failure::Misuse,
     "unlocks spin#1, which"},
    {"futex raised then woken", futexHandOff<true>, check::Failure::None, ""},
    {"futex woken then raised", futexHandOff<false>, check::Failure::Deadlock,
     "thread#1 waits on futex#1 with no time limit, and no thread is left to wake it", false},
    {"futex calls alone", futexCallsAlone, check::Failure::None, ""},
    {"futex bits choose the waiter", futexBitsChooseTheWaiter, check::Failure::None, ""},
    {"futex requeue is not modelled", futexRequeueIsNotModelled, check::Failure::NotModelled,
     "main calls syscall with futex operation 4"},
};

// The GNU C++ runtime builds its timed and shared mutexes and call_once on
// the calls modelled here; another runtime builds them on mutexes and
// condition variables, whose model is tested elsewhere.
#ifdef __GLIBCXX__
constexpr bool kGnuRuntime = true;
#else
constexpr bool kGnuRuntime = false;
#endif

void expectVerdict(const Case& entry) {
    for (const check::Search search : {check::Search::Reduced, check::Search::Plain}) {
        if (search == check::Search::Reduced && !entry.reduced) continue;
        const check::Result result = check::explore(quietOptions(entry.name, search), entry.body);
        if (entry.failure == check::Failure::None) {
            EXPECT_TRUE(result.passed()) << result.report;
            continue;
        }
        EXPECT_EQ(result.failure, entry.failure) << result.summary << "\n" << result.report;
        EXPECT_NE(result.message.find(entry.message), std::string::npos) << result.report;
    }
}

class Primitives : public ::testing::TestWithParam<Case> {};

TEST_P(Primitives, PlantedBugsAreFoundAndTheirTwinsPass) {
    expectVerdict(GetParam());
}

class StandardPrimitives : public ::testing::TestWithParam<Case> {};

TEST_P(StandardPrimitives, PlantedBugsAreFoundAndTheirTwinsPass) {
    if (!kGnuRuntime) GTEST_SKIP() << "this C++ runtime builds them on other calls";
    expectVerdict(GetParam());
}

std::string caseName(const ::testing::TestParamInfo<Case>& entry) {
    return testName(entry.param.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardPrimitives, ::testing::ValuesIn(kStandardCases), caseName);
INSTANTIATE_TEST_SUITE_P(Platform, Primitives, ::testing::ValuesIn(kPlatformCases), caseName);

// ---------------------------------------------------------------------------
// Outcomes: the reduced search reaches what the plain search reaches
// ---------------------------------------------------------------------------

// What each execution's body ended with, over an exploration.
std::set<std::string>* outcomes = nullptr;

void noteOutcome(const std::string& outcome) {
    outcomes->insert(outcome);
}

struct Outcomes {
    const char* name;
    void (*body)();  // notes its execution's outcome
    std::set<std::string> expected;
};

void PrintTo(const Outcomes& entry, std::ostream* out) {
    *out << entry.name;
}

// Whether a timed lock was granted or timed out, and when.
void timedLockOutcome() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    std::string outcome = "timed out";
    if (mutex.try_lock_for(5ms)) {
        outcome = inside ? "granted while held" : "granted";
        mutex.unlock();
    }
    holder.join();
    noteOutcome(outcome);
}

// The same with a hold that has no call inside: the timed lock can still
// find the mutex held, between the holder's lock and its unlock.
void briefHoldOutcome() {
    std::timed_mutex mutex;
    std::thread holder([&mutex] { const std::lock_guard<std::timed_mutex> hold(mutex); });
    std::string outcome = "timed out";
    if (mutex.try_lock_for(5ms)) {
        outcome = "granted";
        mutex.unlock();
    }
    holder.join();
    noteOutcome(outcome);
}

// What two readers, one of them main, saw of one writer's write.
void readersOutcome() {
    std::shared_mutex lock;
    int value = 0;
    int seen[2] = {};
    auto read = [&lock, &value](int& into) {
        const std::shared_lock<std::shared_mutex> hold(lock);
        into = value;
    };
    std::thread writer([&] {
        const std::unique_lock<std::shared_mutex> write(lock);
        value = 1;
    });
    std::thread reader([&] { read(seen[1]); });
    read(seen[0]);
    writer.join();
    reader.join();
    noteOutcome(std::to_string(seen[0]) + std::to_string(seen[1]));
}

// Whether a try write lock found the lock held by a reader.
void tryWriteOutcome() {
    std::shared_mutex lock;
    std::thread reader([&] { const std::shared_lock<std::shared_mutex> read(lock); });
    std::string outcome = "refused";
    if (lock.try_lock()) {
        outcome = "taken";
        lock.unlock();
    }
    reader.join();
    noteOutcome(outcome);
}

// Which caller ran the routine, and whether the other waited for it.
void onceOutcome() {
    std::once_flag once;
    std::string ran;
    std::thread other([&] { std::call_once(once, [&ran] { ran = "other"; }); });
    std::call_once(once, [&ran] { ran = "main"; });
    const std::string seen = ran;
    other.join();
    noteOutcome(seen);
}

// Whether a spin lock's try found it held.
void spinTryOutcome() {
    pthread_spinlock_t lock;
    pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE);
    std::thread holder([&lock] {
        pthread_spin_lock(&lock);
        pthread_spin_unlock(&lock);
    });
    std::string outcome = "refused";
    if (pthread_spin_trylock(&lock) == 0) {
        outcome = "taken";
        pthread_spin_unlock(&lock);
    }
    holder.join();
    pthread_spin_destroy(&lock);
    noteOutcome(outcome);
}

const Outcomes kOutcomes[] = {
    {"spin try lock", spinTryOutcome, {"refused", "taken"}},
    {"call_once", onceOutcome, {"main", "other"}},
    {"readers and a writer", readersOutcome, {"00", "01", "10", "11"}},
    {"try write lock", tryWriteOutcome, {"refused", "taken"}},
    {"timed lock", timedLockOutcome, {"granted", "timed out"}},
    {"timed lock brief hold", briefHoldOutcome, {"granted", "timed out"}},
};

class PrimitiveOutcomes : public ::testing::TestWithParam<Outcomes> {};

TEST_P(PrimitiveOutcomes, EverySearchReachesEachOutcome) {
    if (!kGnuRuntime) GTEST_SKIP() << "this C++ runtime builds them on other calls";
    const Outcomes& entry = GetParam();
    for (const check::Search search : {check::Search::Plain, check::Search::Reduced}) {
        std::set<std::string> seen;
        outcomes = &seen;
        check::Options options = quietOptions(entry.name, search);
        // Every outcome here needs two preemptions at most; the plain search
        // is kept to them, where its executions are few enough.
        if (search == check::Search::Plain) options.preemptions = 2;
        const check::Result result = check::explore(options, entry.body);
        outcomes = nullptr;
        EXPECT_TRUE(result.passed()) << result.report;
        EXPECT_EQ(seen, entry.expected) << (search == check::Search::Plain ? "plain" : "reduced");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrimitiveOutcomes, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcomes>& entry) {
                             return testName(entry.param.name);
                         });

// Two read locks commute: readers alone need one execution, once the lock
// is made (by its first use, here main's, which conflicts with every other).
// (A yield inside the read section would not commute: it decides which
// thread runs next, and so is ordered against every other thread's step.)
TEST(ReadWriteLocks, ReadersAloneAreOneExecution) {
    auto readers = [] {
        pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
        pthread_rwlock_rdlock(&lock);
        pthread_rwlock_unlock(&lock);
        auto read = [&lock] {
            pthread_rwlock_rdlock(&lock);
            pthread_rwlock_unlock(&lock);
        };
        std::thread first(read);
        std::thread second(read);
        first.join();
        second.join();
    };
    const check::Result reduced =
        check::explore(quietOptions("readers", check::Search::Reduced), readers);
    EXPECT_TRUE(reduced.passed()) << reduced.report;
    EXPECT_EQ(reduced.executions, 1);
}

// A call that can block and is not modelled fails at once, on the thread
// that made it and naming it, rather than after the stall timeout; the same
// call that cannot block (a poll with no timeout) goes to the platform.
TEST(UnmodelledCalls, FailAtOnceNamingTheCall) {
    struct Unmodelled {
        const char* call;
        void (*body)();
    };
    const Unmodelled calls[] = {
        {"poll", [] { poll(nullptr, 0, 1000); }},
        {"select", [] { select(0, nullptr, nullptr, nullptr, nullptr); }},
        {"pause", [] { pause(); }},
        {"sigwait",
         [] {
             sigset_t set;
             sigemptyset(&set);
             int signal = 0;
             sigwait(&set, &signal);
         }},
        {"thrd_sleep",
         [] {
             const timespec second{1, 0};
             thrd_sleep(&second, nullptr);
         }},
        {"mtx_lock",
         [] {
             mtx_t mutex;
             mtx_init(&mutex, mtx_plain);
             mtx_lock(&mutex);
         }},
    };
    for (const Unmodelled& entry : calls) {
        check::Options options = quietOptions(entry.call, check::Search::Reduced);
        options.stallSeconds = 60;
        const auto body = entry.body;
        const check::Result result = check::explore(options, [body] {
            std::thread other(body);
            other.join();
        });
        EXPECT_EQ(result.failure, check::Failure::NotModelled) << result.report;
        EXPECT_NE(result.message.find(std::string("thread#1 calls ") + entry.call),
                  std::string::npos)
            << result.message;
    }
    const check::Result polled = check::explore(quietOptions("poll", check::Search::Reduced), [] {
        std::thread other([] { check::expect(poll(nullptr, 0, 0) == 0, "the poll failed"); });
        other.join();
    });
    EXPECT_TRUE(polled.passed()) << polled.report;
}

}  // namespace
