// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The operations, the profiles, the generator and the rules a program keeps.

#include "program.h"

#include <algorithm>

namespace fuzz {

namespace {

// Turns a seed and a weighted profile of operations into a small multithreaded program, and keeps
// the rules that stop its untimed waits and barriers from hanging. A table gives each operation
// its name, the kind of object it acts on, its role and its timed twin, and the picking, checking
// and printing code all read that table. Generation draws spawn style, start values and steps from
// one random stream, then runs the rule check again and again, mending the step it reports until
// none is left. The remaining functions answer questions about a finished program or write it as
// text.
constexpr Op kNone = Op::Count;

}  // namespace

// Rows are found by position, not by the Op in their first column, so they must stand in the order
// of the enumerators: a row out of place gives an operation another one's name, role and object.
// The last column is the timed twin that generate() puts in place of an untimed wait it cannot
// keep. kNone there means no twin, and such a wait is removed instead, as happens to atomic_wait.
const OpInfo kOps[static_cast<int>(Op::Count)] = {
    {Op::PthreadLock, "pthread_lock", Object::PthreadMutex, Role::Plain, kNone},
    {Op::PthreadTryLock, "pthread_trylock", Object::PthreadMutex, Role::Plain, kNone},
    {Op::PthreadTimedLock, "pthread_timedlock", Object::PthreadMutex, Role::Plain, kNone},
    {Op::PthreadNested, "pthread_lock_both", Object::PthreadMutex, Role::Plain, kNone},
    {Op::ZylLock, "zylMutexLock", Object::ZylMutex, Role::Plain, kNone},
    {Op::ZylTryLock, "zylMutexTryLock", Object::ZylMutex, Role::Plain, kNone},
    {Op::RwRead, "rwlock_rdlock", Object::RwLock, Role::Plain, kNone},
    {Op::RwWrite, "rwlock_wrlock", Object::RwLock, Role::Plain, kNone},
    {Op::RwTryRead, "rwlock_tryrdlock", Object::RwLock, Role::Plain, kNone},
    {Op::RwTryWrite, "rwlock_trywrlock", Object::RwLock, Role::Plain, kNone},
    {Op::RwTimedRead, "rwlock_timedrdlock", Object::RwLock, Role::Plain, kNone},
    {Op::RwTimedWrite, "rwlock_timedwrlock", Object::RwLock, Role::Plain, kNone},
    {Op::SemPost, "sem_post", Object::Semaphore, Role::Producer, kNone},
    {Op::SemWait, "sem_wait", Object::Semaphore, Role::Consumer, Op::SemTimedWait},
    {Op::SemTryWait, "sem_trywait", Object::Semaphore, Role::TimedConsumer, kNone},
    {Op::SemTimedWait, "sem_timedwait", Object::Semaphore, Role::TimedConsumer, kNone},
    {Op::SignalSet, "zylSignalSet", Object::ZylSignal, Role::Producer, kNone},
    {Op::SignalWait, "zylSignalWait", Object::ZylSignal, Role::Consumer, Op::SignalTimedWait},
    {Op::SignalTimedWait, "zylSignalWait_timed", Object::ZylSignal, Role::TimedConsumer, kNone},
    {Op::SignalBroadcast, "zylSignalBroadcast", Object::ZylSignal, Role::Plain, kNone},
    {Op::ConditionSet, "zylConditionSet", Object::ZylCondition, Role::Producer, kNone},
    {Op::ConditionBroadcast, "zylConditionBroadcast", Object::ZylCondition, Role::Producer, kNone},
    {Op::ConditionWait, "zylConditionWait", Object::ZylCondition, Role::Consumer,
     Op::ConditionTimedWait},
    {Op::ConditionTimedWait, "zylConditionWait_timed", Object::ZylCondition, Role::TimedConsumer,
     kNone},
    {Op::CvNotifyOne, "cv_notify_one", Object::StdCondition, Role::Producer, kNone},
    {Op::CvNotifyAll, "cv_notify_all", Object::StdCondition, Role::Producer, kNone},
    {Op::CvWait, "cv_wait", Object::StdCondition, Role::Consumer, Op::CvWaitFor},
    {Op::CvWaitFor, "cv_wait_for", Object::StdCondition, Role::TimedConsumer, kNone},
    {Op::PthreadBarrierWait, "pthread_barrier_wait", Object::PthreadBarrier, Role::Barrier, kNone},
    {Op::ZylBarrierWait, "zylBarrierWaitForThreads", Object::ZylBarrier, Role::Barrier, kNone},
    {Op::PthreadOnceCall, "pthread_once", Object::PthreadOnce, Role::Plain, kNone},
    {Op::StdCallOnce, "std_call_once", Object::StdOnce, Role::Plain, kNone},
    {Op::CsemRelease, "csem_release", Object::CountingSemaphore, Role::Producer, kNone},
    {Op::CsemAcquire, "csem_acquire", Object::CountingSemaphore, Role::Consumer,
     Op::CsemTryAcquireFor},
    {Op::CsemTryAcquireFor, "csem_try_acquire_for", Object::CountingSemaphore, Role::TimedConsumer,
     kNone},
    {Op::LatchCountDown, "latch_count_down", Object::Latch, Role::Producer, kNone},
    {Op::LatchWait, "latch_wait", Object::Latch, Role::Consumer, Op::LatchTryWait},
    {Op::LatchTryWait, "latch_try_wait", Object::Latch, Role::TimedConsumer, kNone},
    {Op::FlagNotify, "atomic_notify_all", Object::WaitFlag, Role::Producer, kNone},
    {Op::FlagWait, "atomic_wait", Object::WaitFlag, Role::Consumer, kNone},
    {Op::Sleep, "sleep_for", Object::None, Role::Plain, kNone},
    {Op::ClockRead, "steady_clock_now", Object::None, Role::Plain, kNone},
    {Op::Choose, "choose", Object::None, Role::Plain, kNone},
    {Op::ChildThread, "zylThreadCreate_join", Object::None, Role::Plain, kNone},
    {Op::AtomicLoad, "atomic_load", Object::Atomic, Role::Plain, kNone},
    {Op::AtomicStore, "atomic_store", Object::Atomic, Role::Plain, kNone},
    {Op::AtomicFetchAdd, "atomic_fetch_add", Object::Atomic, Role::Plain, kNone},
    {Op::AtomicCompareExchange, "atomic_compare_exchange", Object::Atomic, Role::Plain, kNone},
};

// The index is not checked. Op::Count, which kNone equals, lies one past the last row, so a twin
// must be compared with kNone before it is passed here.
const OpInfo& info(Op op) {
    return kOps[static_cast<int>(op)];
}

#if defined(_LIBCPP_VERSION)
// _LIBCPP_VERSION comes from libc++'s own headers, so this test only works after a standard header
// has been included.
constexpr bool kLibcxx = true;
#else
constexpr bool kLibcxx = false;
#endif

// Tells whether this build can use an operation. makeProfiles() drops the ones it refuses, and
// generate() asks again before it swaps in a twin, because a twin can be missing where its untimed
// wait is present: with C++20 and libstdc++ but no build for the check, latch_wait is available
// and latch_try_wait is not.
bool available(Op op) {
    switch (op) {
    case Op::CsemRelease:
    case Op::CsemAcquire:
    case Op::LatchCountDown:
    case Op::LatchWait:
    case Op::FlagNotify:
    case Op::FlagWait:
        return ZYLO_FUZZ_CXX20 != 0 && (ZYLO_FUZZ_FOR_CHECK != 0 || !kLibcxx);
    // libc++ builds these waits on atomics in inline code, and checks a
    // once flag with one before its call: only code built for the check
    // shows them (libstdc++ builds them on the futex and pthread_once).
    case Op::StdCallOnce:
        return ZYLO_FUZZ_FOR_CHECK != 0 || !kLibcxx;
    // A try or a timed acquire that finds the count free, and a latch's
    // try_wait, read an atomic and make no modelled call: only code built for
    // the check shows when that happens.
    case Op::CsemTryAcquireFor:
    case Op::LatchTryWait:
        return ZYLO_FUZZ_CXX20 != 0 && ZYLO_FUZZ_FOR_CHECK != 0;
    case Op::AtomicLoad:
    case Op::AtomicStore:
    case Op::AtomicFetchAdd:
    case Op::AtomicCompareExchange:
        return ZYLO_FUZZ_FOR_CHECK != 0;
    default:
        return true;
    }
}

namespace {

// splitmix64: a small generator whose whole state is one word, so that a
// seed alone names a program.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // The state moves on by a fixed odd constant and the result is a mix of the new state, so the
    // n-th number depends on the seed and n alone. The arithmetic is unsigned and wraps by
    // definition, which gives the same stream on every platform.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // A number from 0 up to bound - 1.
    int below(int bound) {
        // bound must be above zero, since zero would divide by zero and a negative one would
        // convert to a huge unsigned value. The remainder favours low numbers very slightly, which
        // does not matter for bounds as small as those used here.
        return static_cast<int>(next() % static_cast<std::uint64_t>(bound));
    }

  private:
    std::uint64_t state_;
};

// Builds the profiles in three steps whose order matters: first the full lists, with those that
// depend on the build, then the removal of unavailable operations, then the mixed profile gathered
// from what remains. Each list here keeps at least one entry in every build, which pick() relies
// on; futex, for example, can shrink to its sleep alone.
std::vector<Profile> makeProfiles() {
    std::vector<Profile> list = {
        {"mutexes",
         {{Op::PthreadLock, 3},
          {Op::PthreadTryLock, 3},
          {Op::PthreadTimedLock, 2},
          {Op::PthreadNested, 1},
          {Op::ZylLock, 2},
          {Op::ZylTryLock, 2},
          {Op::Choose, 1}}},
        {"rwlocks",
         {{Op::RwRead, 3},
          {Op::RwWrite, 3},
          {Op::RwTryRead, 2},
          {Op::RwTryWrite, 2},
          {Op::RwTimedRead, 2},
          {Op::RwTimedWrite, 2},
          {Op::PthreadLock, 1},
          {Op::Sleep, 1}}},
        {"semaphores",
         {{Op::SemPost, 4},
          {Op::SemWait, 2},
          {Op::SemTryWait, 2},
          {Op::SemTimedWait, 3},
          {Op::Sleep, 2},
          {Op::ClockRead, 1}}},
        {"signals",
         {{Op::SignalSet, 4},
          {Op::SignalWait, 2},
          {Op::SignalTimedWait, 3},
          {Op::SignalBroadcast, 1},
          {Op::Sleep, 1},
          {Op::ZylLock, 1}}},
        {"conditions",
         {{Op::ConditionSet, 2},
          {Op::ConditionBroadcast, 2},
          {Op::ConditionWait, 2},
          {Op::ConditionTimedWait, 2},
          {Op::CvNotifyOne, 2},
          {Op::CvNotifyAll, 2},
          {Op::CvWait, 2},
          {Op::CvWaitFor, 2},
          {Op::Sleep, 1}}},
        {"barriers",
         {{Op::PthreadBarrierWait, 3},
          {Op::ZylBarrierWait, 3},
          {Op::PthreadLock, 2},
          {Op::ZylTryLock, 1},
          {Op::SemPost, 1},
          {Op::SemTimedWait, 1}}},
        {"once",
         {{Op::PthreadOnceCall, 3},
          {Op::StdCallOnce, 3},
          {Op::PthreadTryLock, 1},
          {Op::Choose, 1},
          {Op::ClockRead, 1}}},
        {"time",
         {{Op::Sleep, 3},
          {Op::ClockRead, 3},
          {Op::SemPost, 1},
          {Op::SemTimedWait, 2},
          {Op::PthreadTimedLock, 2},
          {Op::PthreadLock, 1},
          {Op::SignalSet, 1},
          {Op::SignalTimedWait, 2},
          {Op::CvNotifyOne, 1},
          {Op::CvWaitFor, 2}}},
        {"threads",
         {{Op::ChildThread, 3},
          {Op::ZylLock, 2},
          {Op::SignalSet, 2},
          {Op::SignalWait, 2},
          {Op::ClockRead, 1}}},
    };
#if ZYLO_FUZZ_CXX20
    // Added before the removal below, so that its entries are filtered too and reach the mixed
    // profile.
    list.push_back({"futex",
                    {{Op::CsemRelease, 3},
                     {Op::CsemAcquire, 2},
                     {Op::CsemTryAcquireFor, 2},
                     {Op::LatchCountDown, 2},
                     {Op::LatchWait, 2},
                     {Op::LatchTryWait, 1},
                     {Op::FlagNotify, 2},
                     {Op::FlagWait, 2},
                     {Op::Sleep, 1}}});
#endif
#if ZYLO_FUZZ_FOR_CHECK
    list.push_back({"atomics",
                    {{Op::AtomicLoad, 3},
                     {Op::AtomicStore, 3},
                     {Op::AtomicFetchAdd, 3},
                     {Op::AtomicCompareExchange, 3},
                     {Op::PthreadLock, 2},
                     {Op::ZylTryLock, 1}}});
#endif
    for (Profile& profile : list) {
        auto& weights = profile.weights;
        // Removing entries changes the sum of the weights and so which operation a given draw
        // selects. The same seed and profile can therefore yield different programs in builds that
        // offer different operations.
        weights.erase(std::remove_if(weights.begin(), weights.end(),
                                     [](const auto& w) { return !available(w.first); }),
                      weights.end());
    }
    // Every operation this build has, each with the same weight.
    Profile mixed{"mixed", {}};
    for (const Profile& profile : list) {
        for (const auto& weighted : profile.weights) {
            // An operation may stand in several profiles, as pthread_lock does, and is taken only
            // the first time. Without this test its chance in the mixed profile would grow with
            // the number of profiles that list it.
            const bool known =
                std::any_of(mixed.weights.begin(), mixed.weights.end(),
                            [&](const auto& w) { return w.first == weighted.first; });
            if (!known) mixed.weights.push_back({weighted.first, 1});
        }
    }
    // Appended after the loop has ended: growing the list inside it would invalidate the iterators
    // and the reference the loop is using.
    list.push_back(mixed);
    return list;
}

// Draws an operation with a chance in proportion to its weight, by walking the list and
// subtracting weights until the draw falls inside one. The semaphores profile sums to 14; a draw
// of 7 passes sem_post (7 - 4 = 3) and sem_wait (3 - 2 = 1) and stops at sem_trywait, as 1 < 2.
// The weights must sum to more than zero.
Op pick(Random& random, const Profile& profile) {
    int total = 0;
    for (const auto& weighted : profile.weights)
        total += weighted.second;
    int draw = random.below(total);
    for (const auto& weighted : profile.weights) {
        if (draw < weighted.second) return weighted.first;
        draw -= weighted.second;
    }
    // With positive weights the loop has already returned, because the draw is below their sum.
    // This gives the function a value on every path.
    return profile.weights.back().first;
}

// A time for a timed operation or a sleep: short, and from a few values, so
// that two of them often meet (a sleep of 5 ms against a wait of 5 ms).
int pickMilliseconds(Random& random) {
    static const int kChoices[] = {1, 5, 10};
    return kChoices[random.below(3)];
}

Step makeStep(Random& random, Op op) {
    const int count = kObjectCount[static_cast<int>(info(op).object)];
    // The index is drawn only where there is a choice, so kinds with a single object use up no
    // random number and have index 0.
    Step step{op, count > 1 ? random.below(count) : 0, 0};
    if (op == Op::Choose) {
        // Gives 2 or 3 alternatives; a choice between fewer would be no choice.
        step.arg = 2 + random.below(2);
    } else if (info(op).object == Object::Atomic) {
        // The memory order (kOrders): sequentially consistent, acquire and
        // release, or relaxed.
        step.arg = random.below(3);
    } else {
        // Set even for operations that take no time. An untimed wait needs it when generate()
        // turns it into its timed twin, which keeps the object and this argument: a sem_wait drawn
        // with 5 becomes a sem_timedwait of 5 ms.
        step.arg = pickMilliseconds(random);
    }
    return step;
}

// The objects an operation acts on, as (kind, index) pairs, for the rules.
bool sameObject(const Step& a, const Step& b) {
    return info(a.op).object == info(b.op).object && a.object == b.object;
}

// A producer that a consumer at (thread, index) can count on: one in a thread
// started before it, which by induction on the threads' order finishes, or
// one earlier in its own thread.
bool canCountOn(int producerThread, int producerIndex, int thread, int index) {
    // Counting only on earlier threads rules out circular waits. If T1 waits for a post that T2
    // makes after waiting for T1, the post in T2 does not count for T1, so T1's wait is reported.
    return producerThread < thread || (producerThread == thread && producerIndex < index);
}

// What the whole program does to one object, as seen from one wait on it. Only eligible depends on
// where that wait stands; the other fields are the same for each wait on the object.
struct Tally {
    int producers = 0;
    int eligible = 0;  // producers the consumer can count on
    int consumers = 0;
    bool singleWake = false;  // a producer that wakes only one waiter
};

// Scans every step of every thread, the wait itself included, so consumers is at least 1 when the
// step is a consumer and a value above 1 means that there is a rival. Plain operations such as
// zylSignalBroadcast count as neither side.
Tally tally(const Program& program, int thread, int index) {
    const Step& consumer = program.threads[static_cast<size_t>(thread)][static_cast<size_t>(index)];
    Tally result;
    for (size_t t = 0; t < program.threads.size(); ++t) {
        const std::vector<Step>& steps = program.threads[t];
        for (size_t i = 0; i < steps.size(); ++i) {
            if (!sameObject(steps[i], consumer)) continue;
            const Role role = info(steps[i].op).role;
            if (role == Role::Producer) {
                ++result.producers;
                if (canCountOn(static_cast<int>(t), static_cast<int>(i), thread, index))
                    ++result.eligible;
                // Set for any such producer on the object, even one the wait cannot count on.
                if (steps[i].op == Op::ConditionSet || steps[i].op == Op::CvNotifyOne)
                    result.singleWake = true;
            }
            if (role == Role::Consumer || role == Role::TimedConsumer) ++result.consumers;
        }
    }
    return result;
}

// Why an untimed wait at (thread, index) might never end, or "".
std::string consumerViolation(const Program& program, int thread, int index) {
    const Step& step = program.threads[static_cast<size_t>(thread)][static_cast<size_t>(index)];
    const Tally counts = tally(program, thread, index);
    switch (info(step.op).object) {
    case Object::Semaphore:
    case Object::CountingSemaphore: {
        // Every wait on it may take a unit first, timed ones included.
        const int start =
            step.op == Op::SemWait ? program.semaphoreStart[static_cast<size_t>(step.object)] : 0;
        if (counts.eligible + start < counts.consumers)
            return "more waits than posts it can count on";
        return "";
    }
    case Object::ZylSignal:
        // A signal remembers one set: one set, one wait.
        if (counts.producers != 1 || counts.eligible != 1 || counts.consumers != 1)
            return "an untimed signal wait needs the only set and the only wait";
        return "";
    case Object::ZylCondition:
    case Object::StdCondition:
    case Object::WaitFlag:
        if (counts.eligible == 0) return "no wake-up it can count on";
        // A single wake-up may reach another waiter, which leaves this one.
        if (counts.singleWake && counts.consumers != 1)
            return "a single wake-up and more than one waiter";
        return "";
    case Object::Latch:
        // One count-down to count on is not enough; all in the program must be, since a later
        // thread's count-down could itself depend on this wait. With no count-down at all both
        // numbers are 0 and the wait passes.
        if (counts.eligible != counts.producers) return "a count-down it cannot count on";
        return "";
    default:
        return "";
    }
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references and pointers
// into it, such as those from findProfile(), stay valid.
const std::vector<Profile>& profiles() {
    static const std::vector<Profile> list = makeProfiles();
    return list;
}

// The name must match exactly. The result is null for an unknown name, and also for a profile this
// build leaves out, such as futex before C++20.
const Profile* findProfile(const std::string& name) {
    for (const Profile& profile : profiles()) {
        if (name == profile.name) return &profile;
    }
    return nullptr;
}

// Returns the reason for the first broken rule in thread and step order, or an empty string when
// all hold. The position is written only when a rule is broken, and either pointer may be null. A
// reported step is either an untimed wait or a barrier wait, and generate() relies on this to
// choose its repair.
std::string firstViolation(const Program& program, int* thread, int* index) {
    auto at = [&](size_t t, size_t i, const std::string& why) {
        if (thread != nullptr) *thread = static_cast<int>(t);
        if (index != nullptr) *index = static_cast<int>(i);
        return why;
    };
    for (size_t t = 0; t < program.threads.size(); ++t) {
        const std::vector<Step>& steps = program.threads[t];
        bool waitedUntimed = false;
        // Waits seen so far in this thread, with the pthread barrier at 0 and the other at 1.
        int barriers[2] = {0, 0};
        for (size_t i = 0; i < steps.size(); ++i) {
            const OpInfo& op = info(steps[i].op);
            if (op.role == Role::Consumer) {
                const std::string why =
                    consumerViolation(program, static_cast<int>(t), static_cast<int>(i));
                if (!why.empty()) return at(t, i, why);
                waitedUntimed = true;
            }
            if (op.role != Role::Barrier) continue;
            // Every thread that waits on a barrier must come to it: none may
            // be held by an untimed wait first, nor by the other barrier.
            if (waitedUntimed) return at(t, i, "an untimed wait before a barrier");
            const size_t which = steps[i].op == Op::PthreadBarrierWait ? 0 : 1;
            // participants() counts threads, not waits, so one thread waiting twice would not fit
            // that number.
            if (barriers[which] != 0) return at(t, i, "a second wait on one barrier");
            // The pthread barrier must come first in every thread that uses both. If one thread
            // took them in one order and another in the reverse, each would stand at a barrier the
            // other had not reached.
            if (which == 0 && barriers[1] != 0) return at(t, i, "the barriers out of order");
            barriers[which] = 1;
        }
    }
    return "";
}

// Every decision comes from one stream, so adding, removing or moving a draw changes the programs
// that existing seeds stand for.
Program generate(std::uint64_t seed, const Profile& profile) {
    Random random(seed);
    Program program;
    program.seed = seed;
    program.profile = profile.name;
    // The bound must match the number of Spawn values, for which describe() has three names.
    program.spawn = static_cast<Spawn>(random.below(3));
    program.spuriousWakeups = random.below(4) == 0 ? 1 : 0;
    for (int& start : program.semaphoreStart)
        start = random.below(4) == 0 ? 1 : 0;
    // Two or three threads, with thread 0 as the body.
    const int threads = 2 + random.below(2);
    program.threads.resize(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        // The body does a few operations of its own, or none.
        const int count = t == 0 ? random.below(4) : 1 + random.below(5);
        for (int i = 0; i < count; ++i)
            program.threads[static_cast<size_t>(t)].push_back(
                makeStep(random, pick(random, profile)));
    }
    // Repair what breaks a rule: an untimed wait becomes its timed twin, and
    // what has none is left out.
    int thread = 0;
    int index = 0;
    // The check starts over after each repair, since an erased step shifts the ones behind it. The
    // loop ends because each pass either removes a step or turns an untimed wait into a timed one,
    // and nothing goes the other way. Producers are never removed, so a repair cannot take away a
    // wake-up that another wait was counting on.
    while (!firstViolation(program, &thread, &index).empty()) {
        std::vector<Step>& steps = program.threads[static_cast<size_t>(thread)];
        Step& step = steps[static_cast<size_t>(index)];
        const Op twin = info(step.op).timedTwin;
        // The comparison with kNone must stay ahead of available(), which would answer true for it
        // by default and let an operation outside the table into the program. Barrier waits fail
        // the role test and are erased.
        if (info(step.op).role == Role::Consumer && twin != kNone && available(twin)) {
            step.op = info(step.op).timedTwin;
        } else {
            // May leave a thread with no steps; it stays in the program, so the numbers of the
            // other threads do not change.
            steps.erase(steps.begin() + index);
        }
    }
    return program;
}

std::string describe(const Step& step) {
    const OpInfo& op = info(step.op);
    std::string text = op.name;
    // pthread_lock_both gets no index, because it does not act on one chosen mutex.
    if (kObjectCount[static_cast<int>(op.object)] > 1 && step.op != Op::PthreadNested)
        text += "#" + std::to_string(step.object);
    // The argument is printed only where it is a time or a number of alternatives. Other steps
    // carry one as well, left over from makeStep(), and showing it would suggest that a plain
    // sem_wait has a time limit.
    switch (step.op) {
    case Op::PthreadTimedLock:
    case Op::RwTimedRead:
    case Op::RwTimedWrite:
    case Op::SemTimedWait:
    case Op::SignalTimedWait:
    case Op::ConditionTimedWait:
    case Op::CvWaitFor:
    case Op::CsemTryAcquireFor:
    case Op::Sleep:
        text += "(" + std::to_string(step.arg) + "ms)";
        break;
    case Op::Choose:
        text += "(" + std::to_string(step.arg) + ")";
        break;
    default:
        break;
    }
    return text;
}

std::string describe(const Program& program) {
    // Indexed by the value of Spawn, so the names must keep the order of its enumerators.
    static const char* const kSpawn[] = {"std::thread", "pthread_create", "zylThreadCreate"};
    std::string text = "threads by " + std::string(kSpawn[static_cast<int>(program.spawn)]) +
                       ", spurious wake-ups " + std::to_string(program.spuriousWakeups) +
                       ", semaphores start at " + std::to_string(program.semaphoreStart[0]) + "," +
                       std::to_string(program.semaphoreStart[1]) + "\n";
    for (size_t t = 0; t < program.threads.size(); ++t) {
        text += "  T" + std::to_string(t) + ":";
        for (const Step& step : program.threads[t])
            text += " " + describe(step);
        text += "\n";
    }
    return text;
}

bool uses(const Program& program, Object object) {
    for (const std::vector<Step>& steps : program.threads) {
        for (const Step& step : steps) {
            if (info(step.op).object == object) return true;
        }
    }
    return false;
}

// Counts each thread once, however many steps it has on the barrier. When T1 and T2 each wait on
// it and T0 does not, the result is 2.
int participants(const Program& program, Object barrier) {
    int count = 0;
    for (const std::vector<Step>& steps : program.threads) {
        const bool waits = std::any_of(steps.begin(), steps.end(), [&](const Step& step) {
            return info(step.op).object == barrier;
        });
        if (waits) ++count;
    }
    return count;
}

// Counts steps, not threads, and does not look at the object index: posts to two different
// semaphores are added together.
int countOf(const Program& program, Op op) {
    int count = 0;
    for (const std::vector<Step>& steps : program.threads)
        count += static_cast<int>(std::count_if(steps.begin(), steps.end(),
                                                [&](const Step& step) { return step.op == op; }));
    return count;
}

}  // namespace fuzz
