// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interpreter of generated programs: one execution makes the objects the
// program uses, starts its threads, runs each thread's operations and joins
// them, and records the outcome. Every thread writes only its own log, and
// the body reads the logs after the joins: none of that is shared plain data
// that a search could take to commute.

#include "run.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zylo_common.h"
#if ZYLO_FUZZ_CXX20
#include <latch>
#include <semaphore>
#endif

namespace fuzz {

namespace {

namespace check = zylo::check;
using Clock = std::chrono::steady_clock;

// The objects of one execution, made afresh by its body.
struct World {
    // makeObjects sets up these pthread objects, the semaphores and the handles only when the
    // program uses their kind, and finalState destroys them under the same uses() test, so a kind
    // added to one function must be added to the other.
    pthread_mutex_t pthreadMutex[2];
    // The guarded ints start at 0, which no operation writes: the smallest tag is 10, so a logged
    // 0 means that no one had written yet.
    int pthreadData[2] = {0, 0};
    void* zylMutex[2] = {nullptr, nullptr};
    int zylData[2] = {0, 0};
    pthread_rwlock_t rwlock;
    int rwData = 0;
    sem_t semaphore[2];
    void* signal[2] = {nullptr, nullptr};
    void* condition = nullptr;
    void* conditionMutex = nullptr;
    // Changed and tested only under conditionMutex while threads run. No wait lowers it, so one
    // set lets every later wait through.
    int conditionCount = 0;
    std::mutex cvMutex;
    std::condition_variable cv;
    int cvCount = 0;
    pthread_barrier_t pthreadBarrier;
    void* zylBarrier = nullptr;
    pthread_once_t pthreadOnce = PTHREAD_ONCE_INIT;
    // -1 means that no thread has run the routine, as 0 is a real thread number.
    int pthreadOnceWinner = -1;
    std::once_flag stdOnce;
    int stdOnceWinner = -1;
#if ZYLO_FUZZ_CXX20
    // Optional because the initial count is a constructor argument and neither type can be moved
    // or assigned: makeObjects builds each in place once the program is known.
    std::optional<std::counting_semaphore<16>> csem;
    std::optional<std::latch> latch;
    std::atomic<int> flag{0};
#endif
    std::atomic<int> atomic[2] = {{0}, {0}};
    // Taken after the objects are made and before any thread starts, so ClockRead never sees a
    // negative time.
    Clock::time_point start;
};

// Set by explore() for a whole exploration, because body() takes no argument.
const Program* gProgram = nullptr;
// Points at the World on body()'s stack, so it is valid only between body()'s first lines and its
// last.
World* gWorld = nullptr;
// One log per thread, then one per thread's child (ChildThread).
std::vector<std::string> gLogs;
// Points into the result explore() is building; record() uses it only while gSink is -1.
std::set<std::string>* gOutcomes = nullptr;
int gSink = -1;  // a file for the outcomes of forked workers, or -1

// The modelled thread running, for the once routines, which take no argument.
thread_local int tThread = 0;

// Needs no lock: each thread appends to its own string, and the vector is sized before the threads
// start and released after the joins.
void note(int thread, const std::string& what) {
    gLogs[static_cast<size_t>(thread)] += what + " ";
}

// Gives an absolute deadline, as the pthread timed locks and sem_timedwait expect one on the
// realtime clock and not a duration.
timespec realtimeIn(int ms) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_nsec += static_cast<long>(ms) * 1000000L;
    // The carry into the seconds must come before the remainder is taken. With 999500000 ns and 2
    // ms the sum is 1001500000, which becomes one more second and 1500000 ns; a tv_nsec of a whole
    // second or more would be refused as invalid.
    now.tv_sec += now.tv_nsec / 1000000000L;
    now.tv_nsec %= 1000000000L;
    return now;
}

// Names the codes an execution commonly meets, so that outcomes read easily; other codes keep
// their number.
std::string result(int code) {
    return code == 0           ? "ok"
           : code == ETIMEDOUT ? "timedout"
           : code == EBUSY     ? "busy"
                               : std::to_string(code);
}

// A guarded int read and written by a thread holding its lock: what it found,
// then its own tag.
void touch(int thread, const char* what, int& data, int tag) {
    // Logged before the write, or the previous writer would be lost. If the int holds 20 and the
    // tag is 11, the log gets "m0=20" and the int becomes 11: thread 1's first operation wrote
    // before thread 0's second.
    note(thread, std::string(what) + "=" + std::to_string(data));
    data = tag;
}

// Serves the plain, try and timed locks; perform() sends PthreadNested to pthreadNested().
void pthreadMutexOp(const Step& step, int thread, int tag) {
    pthread_mutex_t& mutex = gWorld->pthreadMutex[step.object];
    int& data = gWorld->pthreadData[step.object];
    int code = 0;
    if (step.op == Op::PthreadLock) {
        code = pthread_mutex_lock(&mutex);
    } else if (step.op == Op::PthreadTryLock) {
        code = pthread_mutex_trylock(&mutex);
    } else {
        const timespec deadline = realtimeIn(step.arg);
        code = pthread_mutex_timedlock(&mutex, &deadline);
    }
    const std::string name = "m" + std::to_string(step.object);
    // A try or timed lock that failed holds nothing, so it must neither touch the guarded int nor
    // unlock.
    if (code != 0) {
        note(thread, name + ":" + result(code));
        return;
    }
    touch(thread, name.c_str(), data, tag);
    pthread_mutex_unlock(&mutex);
}

// Takes mutex 0 before mutex 1 in every thread. The other pthread mutex operations hold one mutex
// at a time, so no cycle of waiting threads can form; a second order here would allow a deadlock.
void pthreadNested(int thread, int tag) {
    pthread_mutex_lock(&gWorld->pthreadMutex[0]);
    pthread_mutex_lock(&gWorld->pthreadMutex[1]);
    touch(thread, "m0", gWorld->pthreadData[0], tag);
    touch(thread, "m1", gWorld->pthreadData[1], tag);
    pthread_mutex_unlock(&gWorld->pthreadMutex[1]);
    pthread_mutex_unlock(&gWorld->pthreadMutex[0]);
}

void zylMutexOp(const Step& step, int thread, int tag) {
    void* mutex = gWorld->zylMutex[step.object];
    const int code = step.op == Op::ZylLock ? zylMutexLock(mutex) : zylMutexTryLock(mutex);
    const std::string name = "z" + std::to_string(step.object);
    if (code != 0) {
        note(thread, name + ":" + result(code));
        return;
    }
    touch(thread, name.c_str(), gWorld->zylData[step.object], tag);
    zylMutexUnlock(mutex);
}

void rwlockOp(const Step& step, int thread, int tag) {
    pthread_rwlock_t* lock = &gWorld->rwlock;
    timespec deadline{};
    // Only the timed forms need a deadline; the others leave it zero and do not pass it on.
    if (step.op == Op::RwTimedRead || step.op == Op::RwTimedWrite) deadline = realtimeIn(step.arg);
    const bool write =
        step.op == Op::RwWrite || step.op == Op::RwTryWrite || step.op == Op::RwTimedWrite;
    int code = 0;
    switch (step.op) {
    case Op::RwRead:
        code = pthread_rwlock_rdlock(lock);
        break;
    case Op::RwWrite:
        code = pthread_rwlock_wrlock(lock);
        break;
    case Op::RwTryRead:
        code = pthread_rwlock_tryrdlock(lock);
        break;
    case Op::RwTryWrite:
        code = pthread_rwlock_trywrlock(lock);
        break;
    case Op::RwTimedRead:
        code = pthread_rwlock_timedrdlock(lock, &deadline);
        break;
    default:
        code = pthread_rwlock_timedwrlock(lock, &deadline);
        break;
    }
    // The log tells a read from a write but not a plain lock from a try or timed one; the
    // program's own steps tell that.
    const char* name = write ? "w" : "r";
    if (code != 0) {
        note(thread, std::string(name) + ":" + result(code));
        return;
    }
    // A reader only logs the int. Other readers may hold the lock at the same moment, so writing a
    // tag here would be a data race.
    if (write) {
        touch(thread, name, gWorld->rwData, tag);
    } else {
        note(thread, std::string(name) + "=" + std::to_string(gWorld->rwData));
    }
    pthread_rwlock_unlock(lock);
}

void semaphoreOp(const Step& step, int thread) {
    sem_t* semaphore = &gWorld->semaphore[step.object];
    const std::string name = "s" + std::to_string(step.object);
    // A post logs nothing; its effect shows in the waits it lets through and in the final value of
    // the semaphore.
    if (step.op == Op::SemPost) {
        sem_post(semaphore);
        return;
    }
    int code = 0;
    if (step.op == Op::SemWait) {
        code = sem_wait(semaphore);
    } else if (step.op == Op::SemTryWait) {
        code = sem_trywait(semaphore);
    } else {
        const timespec deadline = realtimeIn(step.arg);
        code = sem_timedwait(semaphore, &deadline);
    }
    // The semaphore calls return -1 and leave the reason in errno, unlike the pthread lock calls,
    // which return the code itself. A try-wait that finds 0 gives EAGAIN, logged as a number.
    note(thread, name + ":" + (code == 0 ? "ok" : result(errno)));
}

void signalOp(const Step& step, int thread) {
    void* signal = gWorld->signal[step.object];
    const std::string name = "g" + std::to_string(step.object);
    switch (step.op) {
    case Op::SignalSet:
        zylSignalSet(signal);
        break;
    case Op::SignalBroadcast:
        zylSignalBroadcast(signal);
        break;
    case Op::SignalWait:
        // A limit of 0 means wait without end.
        note(thread, name + ":" + std::to_string(zylSignalWait(signal, 0)));
        break;
    default:
        // The timed wait passes its limit to the same call, so step.arg must be above 0 to stay a
        // timed wait.
        note(thread,
             name + ":" + std::to_string(zylSignalWait(signal, static_cast<unsigned>(step.arg))));
        break;
    }
}

void conditionOp(const Step& step, int thread) {
    void* mutex = gWorld->conditionMutex;
    void* cond = gWorld->condition;
    int& count = gWorld->conditionCount;
    // Held from the test of the count to the wait, which gives it up while blocked. Without it a
    // set could fall between the test and the wait and wake no one.
    zylMutexLock(mutex);
    switch (step.op) {
    case Op::ConditionSet:
        ++count;
        zylConditionSet(cond);
        break;
    case Op::ConditionBroadcast:
        ++count;
        zylConditionBroadcast(cond);
        break;
    case Op::ConditionWait:
        // A wake-up may be spurious, so the count decides and not the return from the wait. If a
        // set came first, the loop does not wait at all.
        while (count == 0)
            zylConditionWait(cond, mutex, 0);
        note(thread, "c=" + std::to_string(count));
        break;
    default: {
        // One wait and no loop, so that a timeout or a spurious wake-up shows in the log with the
        // count still 0. The -1 marks a wait that was skipped: "c:-1=2" means that two sets had
        // already come.
        const int code =
            count == 0 ? zylConditionWait(cond, mutex, static_cast<unsigned>(step.arg)) : -1;
        note(thread, "c:" + std::to_string(code) + "=" + std::to_string(count));
        break;
    }
    }
    zylMutexUnlock(mutex);
}

void cvOp(const Step& step, int thread) {
    // A unique_lock, as the waits must release and retake it. It lasts to the end of the function,
    // so the count is also logged under the mutex.
    std::unique_lock<std::mutex> lock(gWorld->cvMutex);
    int& count = gWorld->cvCount;
    switch (step.op) {
    case Op::CvNotifyOne:
        ++count;
        gWorld->cv.notify_one();
        break;
    case Op::CvNotifyAll:
        ++count;
        gWorld->cv.notify_all();
        break;
    case Op::CvWait:
        // The predicate is tested before the first block and after each wake-up, so an earlier
        // notification is not missed.
        gWorld->cv.wait(lock, [&] { return count > 0; });
        note(thread, "v=" + std::to_string(count));
        break;
    default: {
        // "none" stays when the count was already above 0. The status and the count are logged
        // apart because they can differ: "v:timeout=1" arises when a notifier takes the mutex
        // after the time ran out and before this thread has it back.
        std::string status = "none";
        if (count == 0) {
            status = gWorld->cv.wait_for(lock, std::chrono::milliseconds(step.arg)) ==
                             std::cv_status::timeout
                         ? "timeout"
                         : "woken";
        }
        note(thread, "v:" + status + "=" + std::to_string(count));
        break;
    }
    }
}

void barrierOp(const Step& step, int thread) {
    if (step.op == Op::PthreadBarrierWait) {
        const int code = pthread_barrier_wait(&gWorld->pthreadBarrier);
        // The serial value is not an error: one waiter of each round gets it and the others get 0.
        // Which thread it is depends on the schedule, so it belongs in the outcome.
        note(thread, code == PTHREAD_BARRIER_SERIAL_THREAD ? "pb:serial" : "pb:" + result(code));
    } else {
        note(thread, "zb:" + std::to_string(zylBarrierWaitForThreads(gWorld->zylBarrier)));
    }
}

// Writes a plain int without a lock: pthread_once runs it a single time, and finalState reads the
// int after the joins.
void pthreadOnceRoutine() {
    gWorld->pthreadOnceWinner = tThread;
}

#if ZYLO_FUZZ_CXX20
void futexOp(const Step& step, int thread) {
    switch (step.op) {
    case Op::CsemRelease:
        gWorld->csem->release();
        break;
    case Op::CsemAcquire:
        gWorld->csem->acquire();
        note(thread, "cs:ok");
        break;
    case Op::CsemTryAcquireFor:
        note(thread, gWorld->csem->try_acquire_for(std::chrono::milliseconds(step.arg))
                         ? "cs:ok"
                         : "cs:timeout");
        break;
    case Op::LatchCountDown:
        // makeObjects starts the latch at the number of LatchCountDown steps in the program, so
        // these calls bring it to exactly 0 and never below, which would be undefined.
        gWorld->latch->count_down();
        break;
    case Op::LatchWait:
        gWorld->latch->wait();
        note(thread, "l:open");
        break;
    case Op::LatchTryWait:
        // The standard lets try_wait return false even when the count is 0, so "l:closed" does not
        // prove that a count-down is outstanding.
        note(thread, gWorld->latch->try_wait() ? "l:open" : "l:closed");
        break;
    case Op::FlagNotify:
        // The store must precede the notification: a waiter woken while the flag is still 0 would
        // go back to sleep with nothing left to wake it.
        gWorld->flag.store(1);
        gWorld->flag.notify_all();
        break;
    default:
        // wait(0) compares the flag again before it blocks, so a store that lands between the load
        // and the wait is not missed.
        while (gWorld->flag.load() == 0)
            gWorld->flag.wait(0);
        note(thread, "f:set");
        break;
    }
}
#endif

// The memory orders of an atomic step's argument, as a load, a store and a
// read-modify-write take them.
constexpr std::memory_order kLoads[] = {std::memory_order_seq_cst, std::memory_order_acquire,
                                        std::memory_order_relaxed};
// The three tables share one index, so their rows must stay in step. Index 1 differs between them
// because a store cannot take an acquire order, nor a load a release order.
constexpr std::memory_order kStores[] = {std::memory_order_seq_cst, std::memory_order_release,
                                         std::memory_order_relaxed};
constexpr std::memory_order kUpdates[] = {std::memory_order_seq_cst, std::memory_order_acq_rel,
                                          std::memory_order_relaxed};

void atomicOp(const Step& step, int thread, int tag) {
    std::atomic<int>& atomic = gWorld->atomic[step.object];
    const std::string name = "a" + std::to_string(step.object);
    // Used as an index without a check, so an atomic step's arg must be 0, 1 or 2.
    const auto order = static_cast<size_t>(step.arg);
    switch (step.op) {
    case Op::AtomicLoad:
        note(thread, name + "=" + std::to_string(atomic.load(kLoads[order])));
        break;
    case Op::AtomicStore:
        atomic.store(tag, kStores[order]);
        break;
    case Op::AtomicFetchAdd:
        note(thread, name + "+" + std::to_string(atomic.fetch_add(1, kUpdates[order])));
        break;
    default: {
        // A failed exchange overwrites this with the value it found, which is what ":saw" logs.
        // The strong form does not fail spuriously, so ":saw0" cannot occur. The failure order
        // comes from kLoads, as a failed exchange is only a load.
        int expected = 0;
        const bool swapped =
            atomic.compare_exchange_strong(expected, tag, kUpdates[order], kLoads[order]);
        note(thread, name + (swapped ? ":swapped" : ":saw" + std::to_string(expected)));
        break;
    }
    }
}

// The code travels in the pointer's own bits, not behind an address, so no storage has to outlive
// the call.
int childEntry(void* code) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(code));
}

// Runs one operation; `tag` is its own number, what it writes, so that a read
// tells which operation wrote last.
void perform(const Step& step, int thread, int tag) {
    // Operations on an object are chosen by its kind, and each handler then looks at the op. Those
    // without an object fall through to the second switch.
    switch (info(step.op).object) {
    case Object::PthreadMutex:
        if (step.op == Op::PthreadNested) {
            pthreadNested(thread, tag);
        } else {
            pthreadMutexOp(step, thread, tag);
        }
        return;
    case Object::ZylMutex:
        return zylMutexOp(step, thread, tag);
    case Object::RwLock:
        return rwlockOp(step, thread, tag);
    case Object::Semaphore:
        return semaphoreOp(step, thread);
    case Object::ZylSignal:
        return signalOp(step, thread);
    case Object::ZylCondition:
        return conditionOp(step, thread);
    case Object::StdCondition:
        return cvOp(step, thread);
    case Object::PthreadBarrier:
    case Object::ZylBarrier:
        return barrierOp(step, thread);
    case Object::PthreadOnce:
        // Nothing is logged here: the thread that ran the routine appears as "po" in the final
        // state.
        pthread_once(&gWorld->pthreadOnce, pthreadOnceRoutine);
        return;
    case Object::StdOnce:
        std::call_once(gWorld->stdOnce, [] { gWorld->stdOnceWinner = tThread; });
        return;
    case Object::CountingSemaphore:
    case Object::Latch:
    case Object::WaitFlag:
#if ZYLO_FUZZ_CXX20
        futexOp(step, thread);
#endif
        return;
    case Object::Atomic:
        return atomicOp(step, thread, tag);
    default:
        break;
    }
    switch (step.op) {
    case Op::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.arg));
        break;
    case Op::ClockRead: {
        // Measured from the start of the execution, so that outcomes of different executions can
        // be compared; an absolute time would make nearly every one unique.
        const auto since =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gWorld->start);
        note(thread, "t=" + std::to_string(since.count()) + "us");
        break;
    }
    case Op::Choose:
        // Logging the choice keeps executions that took different branches apart in the set of
        // outcomes.
        note(thread, "ch=" + std::to_string(check::choose(step.arg)));
        break;
    // ChildThread: the child returns the tag it was given and the join hands it back, so thread
    // 0's second operation should log "child=11".
    default: {
        void* child = nullptr;
        zylThreadCreate(childEntry, reinterpret_cast<void*>(static_cast<std::intptr_t>(tag)),
                        &child);
        int code = 0;
        zylThreadJoin(child, &code);
        note(thread, "child=" + std::to_string(code));
        break;
    }
    }
}

void runThread(int thread) {
    // Must come before the first step, as the once routines read tThread to learn who runs them.
    tThread = thread;
    const std::vector<Step>& steps = gProgram->threads[static_cast<size_t>(thread)];
    // The tag is ten times the thread's number plus one, plus the step's index: thread 1's third
    // step gets 10 * 2 + 2 = 22. Tags stay distinct only up to ten steps a thread; an eleventh in
    // thread 0 would be 20, the same as thread 1's first.
    for (size_t i = 0; i < steps.size(); ++i)
        perform(steps[i], thread, 10 * (thread + 1) + static_cast<int>(i));
}

// Runs before any other thread is started, so it needs no lock. A kind in use gets all its
// instances, even if the program names only one, because finalState reports and destroys them all.
void makeObjects(const Program& program, World& world) {
    if (uses(program, Object::PthreadMutex)) {
        for (pthread_mutex_t& mutex : world.pthreadMutex)
            pthread_mutex_init(&mutex, nullptr);
    }
    if (uses(program, Object::ZylMutex)) {
        for (void*& mutex : world.zylMutex)
            zylMutexInit(&mutex);
    }
    if (uses(program, Object::RwLock)) pthread_rwlock_init(&world.rwlock, nullptr);
    if (uses(program, Object::Semaphore)) {
        for (size_t i = 0; i < 2; ++i)
            sem_init(&world.semaphore[i], 0, static_cast<unsigned>(program.semaphoreStart[i]));
    }
    if (uses(program, Object::ZylSignal)) {
        for (void*& signal : world.signal)
            zylSignalInit(&signal);
    }
    if (uses(program, Object::ZylCondition)) {
        zylConditionInit(&world.condition);
        zylMutexInit(&world.conditionMutex);
    }
    if (uses(program, Object::PthreadBarrier)) {
        // The count is the number of threads that wait on the barrier. A larger one would leave
        // them all blocked, and a smaller one would let some through before the others arrive.
        pthread_barrier_init(&world.pthreadBarrier, nullptr,
                             static_cast<unsigned>(participants(program, Object::PthreadBarrier)));
    }
    if (uses(program, Object::ZylBarrier))
        zylBarrierInit(&world.zylBarrier, participants(program, Object::ZylBarrier));
#if ZYLO_FUZZ_CXX20
    // Built whether or not the program uses them, and destroyed with the World, so finalState has
    // nothing to do for them. With no count-down steps the latch starts at 0 and is already open.
    world.csem.emplace(0);
    world.latch.emplace(countOf(program, Op::LatchCountDown));
#endif
}

// The objects' final state, read after the joins, then destroyed.
std::string finalState(const Program& program, World& world) {
    std::string state;
    auto add = [&state](const std::string& name, int value) {
        state += name + "=" + std::to_string(value) + " ";
    };
    if (uses(program, Object::PthreadMutex)) {
        add("m0", world.pthreadData[0]);
        add("m1", world.pthreadData[1]);
        for (pthread_mutex_t& mutex : world.pthreadMutex)
            pthread_mutex_destroy(&mutex);
    }
    if (uses(program, Object::ZylMutex)) {
        add("z0", world.zylData[0]);
        add("z1", world.zylData[1]);
        for (void* mutex : world.zylMutex)
            zylMutexDeInit(mutex);
    }
    if (uses(program, Object::RwLock)) {
        add("rw", world.rwData);
        pthread_rwlock_destroy(&world.rwlock);
    }
    if (uses(program, Object::Semaphore)) {
        for (size_t i = 0; i < 2; ++i) {
            int value = 0;
            // Read before sem_destroy: the start value plus the posts, less the waits that
            // succeeded.
            sem_getvalue(&world.semaphore[i], &value);
            add("s" + std::to_string(i), value);
            sem_destroy(&world.semaphore[i]);
        }
    }
    if (uses(program, Object::ZylSignal)) {
        for (void* signal : world.signal)
            zylSignalDeInit(signal);
    }
    if (uses(program, Object::ZylCondition)) {
        add("c", world.conditionCount);
        zylConditionDeInit(world.condition);
        zylMutexDeInit(world.conditionMutex);
    }
    if (uses(program, Object::StdCondition)) add("v", world.cvCount);
    if (uses(program, Object::PthreadBarrier)) pthread_barrier_destroy(&world.pthreadBarrier);
    if (uses(program, Object::ZylBarrier)) zylBarrierDeInit(world.zylBarrier);
    // These two are thread numbers, not tags: "po=1" says that thread 1 ran the routine.
    if (uses(program, Object::PthreadOnce)) add("po", world.pthreadOnceWinner);
    if (uses(program, Object::StdOnce)) add("so", world.stdOnceWinner);
    if (uses(program, Object::Atomic)) {
        add("a0", world.atomic[0].load());
        add("a1", world.atomic[1].load());
    }
    return state;
}

// The thread's number is carried in the pointer value, so the loop that starts the threads need
// not keep a variable alive for each. zylEntry does the same with the int return that
// zylThreadCreate takes.
void* pthreadEntry(void* thread) {
    runThread(static_cast<int>(reinterpret_cast<std::intptr_t>(thread)));
    return nullptr;
}

int zylEntry(void* thread) {
    runThread(static_cast<int>(reinterpret_cast<std::intptr_t>(thread)));
    return 0;
}

// Reached only by executions that get past their joins. Without workers the set merges equal
// outcomes at once; with workers they are merged when explore() reads the file.
void record(const std::string& outcome) {
    if (gSink < 0) {
        gOutcomes->insert(outcome);
        return;
    }
    // The newline is what explore() splits on, so no log or state text may contain one.
    const std::string line = outcome + "\n";
    // One write per outcome, to a file opened for appending: the workers'
    // lines do not mix.
    if (write(gSink, line.data(), line.size()) < 0) perror("fuzz: writing an outcome");
}

// One execution, run again for each schedule the search tries. Whatever it uses must be made and
// torn down in here, or one execution would influence the next.
void body() {
    const Program& program = *gProgram;
    World world;
    gWorld = &world;
    // Sized before any thread starts: growing it later would move the strings while threads append
    // to them.
    gLogs.assign(program.threads.size() * 2, "");
    makeObjects(program, world);
    world.start = Clock::now();
    const size_t count = program.threads.size();
    // Only the container that matches program.spawn is used; the others stay empty or hold unused
    // entries.
    std::vector<std::thread> stdThreads;
    std::vector<pthread_t> pthreads(count);
    std::vector<void*> zylThreads(count, nullptr);
    // Starts at 1, as thread 0 is the body itself.
    for (size_t t = 1; t < count; ++t) {
        void* index = reinterpret_cast<void*>(static_cast<std::intptr_t>(t));
        if (program.spawn == Spawn::StdThread) {
            stdThreads.emplace_back(runThread, static_cast<int>(t));
        } else if (program.spawn == Spawn::Pthread) {
            pthread_create(&pthreads[t], nullptr, pthreadEntry, index);
        } else {
            zylThreadCreate(zylEntry, index, &zylThreads[t]);
        }
    }
    // Must come before the joins: another thread may be waiting for a post or a barrier that
    // thread 0 reaches only in its own steps, and joining first would then never end.
    runThread(0);
    for (std::thread& thread : stdThreads)
        thread.join();
    for (size_t t = 1; t < count; ++t) {
        if (program.spawn == Spawn::Pthread) pthread_join(pthreads[t], nullptr);
        if (program.spawn == Spawn::ZylThread) zylThreadJoin(zylThreads[t], nullptr);
    }
    // With one PthreadLock on mutex 0 in each of two threads, and thread 0 first, the outcome
    // reads "T0: m0=0 | T1: m0=10 | final m0=20 m1=0 ".
    std::string outcome;
    for (size_t t = 0; t < count; ++t)
        outcome += "T" + std::to_string(t) + ": " + gLogs[t] + "| ";
    record(outcome + "final " + finalState(program, world));
    // Nothing of the heap is carried to the next execution: its strings grow
    // afresh, so that its allocations, which name the memory they hand out,
    // come in the same order for the same schedule.
    std::vector<std::string>().swap(gLogs);
    // The World goes out of scope with this function, so the pointer must not outlast it.
    gWorld = nullptr;
}

}  // namespace

// Hands the program and the result to body() through globals, so two explorations cannot run at
// once in one process.
Explored explore(const Program& program, const check::Options& options) {
    Explored explored;
    gProgram = &program;
    gOutcomes = &explored.outcomes;
    FILE* sink = nullptr;
    if (options.workers > 0) {
        sink = std::tmpfile();
        // Set before the search starts, so that the forked workers inherit both the descriptor and
        // the choice record() makes by it.
        gSink = fileno(sink);
        fcntl(gSink, F_SETFL, O_APPEND);
        // What is buffered would be written once more by each forked worker.
        std::fflush(nullptr);
    }
    explored.result = check::explore(options, body);
    if (sink != nullptr) {
        // The workers' writes moved the file offset they share with this process, so reading has
        // to go back to the start.
        std::rewind(sink);
        char buffer[4096];
        std::string line;
        // fgets returns at most 4095 characters, so a longer outcome comes in pieces that are
        // joined until one ends in a newline: 5000 characters and their newline arrive as 4095 and
        // 906. A last line without a newline is not added.
        while (std::fgets(buffer, sizeof buffer, sink) != nullptr) {
            line += buffer;
            if (line.back() != '\n') continue;
            line.pop_back();
            explored.outcomes.insert(line);
            line.clear();
        }
        std::fclose(sink);
        // The descriptor was closed with the file. Left set, it would make a later exploration
        // without workers write to it instead of filling its set.
        gSink = -1;
    }
    // Both point at objects that belong to this call or its caller, so they are cleared before it
    // returns.
    gOutcomes = nullptr;
    gProgram = nullptr;
    return explored;
}

}  // namespace fuzz
