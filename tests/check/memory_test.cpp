// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Code built for the check: compiled with the thread-sanitizer
// instrumentation and linked without its runtime, so that the checker sees
// every atomic operation as a step and every plain access as a touch. Bugs
// that live between modelled calls, on plain data or atomics, are found by
// the default options; their correct twins pass.

#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>

#include "zylo_check.h"
#include "zylo_common.h"

// A global array and a global structure that a race report names by their
// symbols and the element or member in them: visible outside the file, so
// that no compiler splits one into its parts, each a variable of its own
// (clang does so with an unused array, g++ with a structure it sees all of).
namespace memory_test {
int gSlots[2] = {};
struct Pair {
    int first = 0;
    int second = 0;
};
Pair gPair;
}  // namespace memory_test

// A C variable and a C function, whose symbols are not mangled: named `a`
// and `f`, which a demangler that is handed every name reads as the codes
// of the types signed char and float.
extern "C" {
int a = 0;
[[gnu::noinline]] void f(int* value) {
    *value += 1;
}
}

namespace {

namespace check = zylo::check;

// Two threads each read a plain counter, take and release a mutex, and write
// back what they read plus one: the second write can undo the first.
void lostPlainUpdate() {
    std::mutex mutex;
    int counter = 0;
    auto increment = [&] {
        const int seen = counter;
        { const std::lock_guard<std::mutex> lock(mutex); }
        counter = seen + 1;
    };
    std::thread other(increment);
    increment();
    other.join();
    check::expect(counter == 2, "an increment of the plain counter was lost");
}

// The same with the counter in a block the execution allocates, which the
// allocator may place elsewhere in each execution.
void lostHeapUpdate() {
    std::mutex mutex;
    const auto counter = std::make_unique<int>(0);
    auto increment = [&] {
        const int seen = *counter;
        { const std::lock_guard<std::mutex> lock(mutex); }
        *counter = seen + 1;
    };
    std::thread other(increment);
    increment();
    other.join();
    check::expect(*counter == 2, "an increment of the counter on the heap was lost");
}

// The same with an atomic counter read and written back in two steps.
void lostAtomicUpdate() {
    std::atomic<int> counter{0};
    auto increment = [&] { counter.store(counter.load() + 1); };
    std::thread other(increment);
    increment();
    other.join();
    check::expect(counter.load() == 2, "an increment of the atomic counter was lost");
}

// Two threads that write neighbouring bytes, unordered: no data race.
void neighbours() {
    struct {
        char mine;
        char yours;
    } bytes{};
    std::thread other([&] { bytes.yours = 1; });
    bytes.mine = 1;
    other.join();
    check::expect(bytes.mine + bytes.yours == 2, "a neighbour's write was lost");
}

// Plain data ordered by the standard primitives the checker takes over: a
// value set once under std::call_once, a counter under a std::shared_mutex,
// a value handed over by a std::promise. None of them races.
void orderedByStandardPrimitives() {
    std::once_flag once;
    int configured = 0;
    std::shared_mutex guard;
    int counter = 0;
    std::promise<int> promise;
    std::future<int> handed = promise.get_future();
    int computed = 0;
    auto use = [&] {
        std::call_once(once, [&] { configured = 7; });
        check::expect(configured == 7, "read before the one initialisation");
        {
            const std::unique_lock<std::shared_mutex> write(guard);
            ++counter;
        }
        const std::shared_lock<std::shared_mutex> read(guard);
        check::expect(counter >= 1, "a write lock's update was not seen");
    };
    std::thread other([&] {
        use();
        computed = 42;
        promise.set_value(1);
    });
    use();
    check::expect(handed.get() == 1 && computed == 42, "the promise's value came first");
    other.join();
}

// Plain data ordered by the platform's semaphore and barrier: a value posted
// through a semaphore, and slots read across a barrier.
void orderedByPlatformPrimitives() {
    sem_t posted;
    sem_init(&posted, 0, 0);
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, 2);
    int value = 0;
    int slots[2] = {};
    std::thread other([&] {
        value = 42;
        sem_post(&posted);
        slots[1] = 2;
        pthread_barrier_wait(&barrier);
        check::expect(slots[0] == 1, "a slot written before the barrier was not seen");
    });
    sem_wait(&posted);
    check::expect(value == 42, "the posted value was not seen");
    slots[0] = 1;
    pthread_barrier_wait(&barrier);
    check::expect(slots[1] == 2, "a slot written before the barrier was not seen");
    other.join();
    pthread_barrier_destroy(&barrier);
    sem_destroy(&posted);
}

// Both increments in one read-modify-write each.
void atomicIncrements() {
    std::atomic<int> counter{0};
    auto increment = [&] { counter.fetch_add(1); };
    std::thread other(increment);
    increment();
    other.join();
    check::expect(counter.load() == 2, "an atomic increment was lost");
}

// Double-checked initialisation: the flag is read without the mutex, and
// the initialisation runs under it, with or without checking the flag again.
template <bool kChecksAgain>
void doubleChecked() {
    std::atomic<bool> ready{false};
    std::mutex mutex;
    int initialisations = 0;
    auto use = [&] {
        if (ready.load(std::memory_order_acquire)) return;
        const std::lock_guard<std::mutex> lock(mutex);
        if (kChecksAgain && ready.load(std::memory_order_relaxed)) return;
        ++initialisations;
        ready.store(true, std::memory_order_release);
    };
    std::thread other(use);
    use();
    other.join();
    check::expect(initialisations == 1, "initialised more than once");
}

// An object made once and published through an atomic pointer, with the
// second look under the mutex: the fast path's load must acquire what the
// maker's store released, or reading the object races with making it (the
// second look, which reads what the first did, is no spin).
template <std::memory_order kFast>
void publishedOnce() {
    std::atomic<int*> published{nullptr};
    std::mutex mutex;
    auto get = [&]() -> int {
        if (const int* made = published.load(kFast)) return *made;
        const std::lock_guard<std::mutex> lock(mutex);
        if (const int* made = published.load(std::memory_order_relaxed)) return *made;
        int* made = new int(3);
        published.store(made, std::memory_order_release);
        return *made;
    };
    int theirs = 0;
    std::thread other([&] { theirs = get(); });
    const int mine = get();
    other.join();
    check::expect(mine == 3 && theirs == 3, "the object was read before it was made");
    delete published.load();
}

// A value handed over through an atomic flag that the reader spins on: the
// flag's store and load order the value's write and read unless both are
// relaxed.
template <std::memory_order kStore, std::memory_order kLoad>
void spinHandOff() {
    std::atomic<bool> ready{false};
    int value = 0;
    std::thread writer([&] {
        value = 42;
        ready.store(true, kStore);
    });
    while (!ready.load(kLoad)) {
    }
    check::expect(value == 42, "the value came before the flag");
    writer.join();
}

// A body and how it ends: passed (Failure::None) or the failure it must
// have.
struct Case {
    const char* name;
    void (*body)();
    check::Failure failure;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Case& entry, std::ostream* out) {
    *out << entry.name;
}

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kOrdered = std::memory_order_seq_cst;

const Case kCases[] = {
    // A plain counter read before the mutex and written after it: the other
    // thread's access is ordered by nothing, which is a data race.
    {"lost plain update", lostPlainUpdate, check::Failure::DataRace},
    {"lost heap update", lostHeapUpdate, check::Failure::DataRace},
    {"lost atomic update", lostAtomicUpdate, check::Failure::Expectation},
    {"atomic increments", atomicIncrements, check::Failure::None},
    {"neighbouring bytes", neighbours, check::Failure::None},
    {"ordered by standard primitives", orderedByStandardPrimitives, check::Failure::None},
    {"ordered by platform primitives", orderedByPlatformPrimitives, check::Failure::None},
    {"double-checked without the re-check", doubleChecked<false>, check::Failure::Expectation},
    {"double-checked", doubleChecked<true>, check::Failure::None},
    {"published once", publishedOnce<std::memory_order_acquire>, check::Failure::None},
    {"published once, read relaxed", publishedOnce<std::memory_order_relaxed>,
     check::Failure::DataRace},
    {"spin hand-off", spinHandOff<kOrdered, kOrdered>, check::Failure::None},
    {"release and acquire hand-off", spinHandOff<kRelease, kAcquire>, check::Failure::None},
    {"relaxed hand-off", spinHandOff<kRelaxed, kRelaxed>, check::Failure::DataRace},
    {"relaxed load of a released flag", spinHandOff<kRelease, kRelaxed>, check::Failure::DataRace},
};

class CheckMemory : public ::testing::TestWithParam<Case> {};

TEST_P(CheckMemory, IsExploredBetweenModelledCalls) {
    const Case& c = GetParam();
    check::Options options;
    options.name = c.name;
    options.print = false;
    const check::Result result = check::explore(options, c.body);
    EXPECT_EQ(result.passed(), c.failure == check::Failure::None) << result.summary << "\n"
                                                                  << result.report;
    EXPECT_EQ(result.failure, c.failure) << result.report;
    // A pass of code built for the check no longer leaves its memory out.
    if (result.passed()) {
        EXPECT_EQ(result.notSeen.find("plain data"), std::string::npos) << result.notSeen;
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, CheckMemory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& body) {
                             std::string name;
                             for (const char* c = body.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

// ---------------------------------------------------------------------------
// How a data race is reported
// ---------------------------------------------------------------------------

check::Result exploreQuietly(const char* name, void (*body)()) {
    check::Options options;
    options.name = name;
    options.print = false;
    return check::explore(options, body);
}

// The report's line that holds both `first` and `second`, or "".
std::string lineWith(const std::string& report, const std::string& first,
                     const std::string& second) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(first) != std::string::npos && line.find(second) != std::string::npos)
            return line;
    }
    return "";
}

// Two writes of a plain value on the body's stack, each in a function of
// its own called from another, so that the report has lines to name and
// callers to name them in. (A function that only reads through a pointer
// may be compiled into one that takes the value, and read it in its caller.)
constexpr int kSetLine = __LINE__ + 2;
[[gnu::noinline]] void setValue(int& value) {
    value = 42;
}
constexpr int kClearLine = __LINE__ + 2;
[[gnu::noinline]] void clearValue(int& value) {
    value = 0;
}
constexpr int kSetterCallLine = __LINE__ + 2;
[[gnu::noinline]] void setter(int* value) {
    setValue(*value);
}
constexpr int kClearerCallLine = __LINE__ + 2;
[[gnu::noinline]] void clearer(int* value) {
    clearValue(*value);
}

void unorderedWrites() {
    int value = 1;
    std::thread other(setter, &value);
    clearer(&value);
    other.join();
    check::expect(value != 1, "the value was written");
}

// What the threads of one execution saw, and the distinct outcomes so far.
std::string gSeen[2];
std::set<std::string> gOutcomes;

// A thread that spins on a flag (a load that reads again what it read
// yields) before it swaps a counter, against one that reads the clock and
// then adds to the counter: the swap can come first only if the spinner
// yields to the clock read, so the yield must be ordered against it.
void spinThenSwap() {
    std::atomic<int> flag{0};
    std::atomic<int> counter{0};
    gSeen[0].clear();
    gSeen[1].clear();
    std::thread spinner([&] {
        (void)flag.load();
        (void)flag.load();
        int expected = 0;
        gSeen[1] = counter.compare_exchange_strong(expected, 20)
                       ? "swapped"
                       : "saw " + std::to_string(expected);
    });
    (void)std::chrono::steady_clock::now();
    gSeen[0] = "added to " + std::to_string(counter.fetch_add(1));
    spinner.join();
    gOutcomes.insert(gSeen[0] + " | " + gSeen[1]);
}

// Two threads broadcast under the mutex of a condition that a third waits on
// for a short while if nothing was broadcast yet; what it finds after its
// wait. Woken by the first broadcast, it may take the mutex before the
// second broadcaster does: the counter written under the mutex is seen, and
// the waiter's return races with that broadcaster's lock.
struct Broadcasts {
    static inline void* mutex = nullptr;
    static inline void* cond = nullptr;
    static inline int count = 0;

    static void broadcast() {
        zylMutexLock(mutex);
        ++count;
        zylConditionBroadcast(cond);
        zylMutexUnlock(mutex);
    }
};

void twoBroadcastsAgainstATimedWait() {
    using B = Broadcasts;
    B::count = 0;
    zylMutexInit(&B::mutex);
    zylConditionInit(&B::cond);
    std::thread other(B::broadcast);
    std::thread waiter([] {
        zylMutexLock(B::mutex);
        const int waited = B::count == 0 ? zylConditionWait(B::cond, B::mutex, 1) : -1;
        gSeen[1] = "waited " + std::to_string(waited) + ", found " + std::to_string(B::count);
        zylMutexUnlock(B::mutex);
    });
    B::broadcast();
    other.join();
    waiter.join();
    zylConditionDeInit(B::cond);
    zylMutexDeInit(B::mutex);
    gOutcomes.insert(gSeen[1]);
}

struct Compared {
    const char* name;
    void (*body)();
    int plainBound;  // the largest bound at which the plain search is cheap
};

// The reduced search reaches the plain search's outcomes at every bound
// where steps race through atomics and plain data under mutexes; past the
// bound at which the plain search is cheap, it reaches at least those.
TEST(SearchOutcomes, AreThoseOfThePlainSearch) {
    const Compared bodies[] = {
        {"spin then swap", spinThenSwap, check::kUnbounded},
        {"two broadcasts against a timed wait", twoBroadcastsAgainstATimedWait, 2},
    };
    for (const Compared& compared : bodies) {
        auto outcomesOf = [&compared](check::Search search, int preemptions) {
            check::Options options;
            options.name = compared.name;
            options.print = false;
            options.maxSeconds = 0;
            options.spuriousWakeups = 0;
            options.search = search;
            options.preemptions = preemptions;
            gOutcomes.clear();
            const check::Result result = check::explore(options, compared.body);
            EXPECT_TRUE(result.passed()) << result.summary << result.report;
            return gOutcomes;
        };
        std::set<std::string> plain;
        for (const int bound : {0, 1, 2, check::kUnbounded}) {
            const bool cheap =
                compared.plainBound == check::kUnbounded || bound != check::kUnbounded;
            if (cheap) plain = outcomesOf(check::Search::Plain, bound);
            const std::set<std::string> reduced = outcomesOf(check::Search::Reduced, bound);
            for (const std::string& outcome : plain) {
                EXPECT_EQ(reduced.count(outcome), 1U)
                    << compared.name << ", bound " << bound << ", missed: " << outcome;
            }
            if (cheap) {
                EXPECT_EQ(reduced.size(), plain.size()) << compared.name << ", bound " << bound;
            }
        }
    }
}

TEST(RaceReport, NamesEachAccessByItsLineAndItsCallers) {
    const check::Result result = exploreQuietly("race report lines", unorderedWrites);
    ASSERT_EQ(result.failure, check::Failure::DataRace) << result.report;
    const auto at = [](int line) { return "memory_test.cpp:" + std::to_string(line); };
    // The message's one line says where and when each access was made.
    for (const int line : {kSetLine, kClearLine}) {
        EXPECT_NE(result.message.find(" it at " + at(line) + " after step "), std::string::npos)
            << result.message;
    }
    EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
    // The report's lines under it give each access's function and its
    // callers, innermost first, with their lines.
    const std::pair<const char*, std::string> kLines[] = {
        {" it in ", "setValue(int&) at " + at(kSetLine)},
        {" it in ", "clearValue(int&) at " + at(kClearLine)},
        {"    called from ", "setter(int*) at " + at(kSetterCallLine)},
        {"    called from ", "clearer(int*) at " + at(kClearerCallLine)},
    };
    for (const auto& [kind, code] : kLines)
        EXPECT_NE(lineWith(result.report, kind, code), "") << code << "\n" << result.report;
    // The trace's failure line is the message's one line.
    EXPECT_NE(result.report.find("!!! " + result.message + "\n"), std::string::npos)
        << result.report;
}

// Globals, written by modelled threads: each body sets them first, since
// they outlive its executions.
std::atomic<bool> gReady{false};
int gHanded = 0;

// A value handed through a global flag that orders nothing.
void relaxedGlobalHandOff() {
    gReady.store(false);
    gHanded = 0;
    std::thread writer([] {
        gHanded = 42;
        gReady.store(true, std::memory_order_relaxed);
    });
    while (!gReady.load(std::memory_order_relaxed)) {
    }
    check::expect(gHanded == 42, "the value came before the flag");
    writer.join();
}

// Two threads that write the second slot of a global array, unordered.
void unorderedSlotWrites() {
    memory_test::gSlots[1] = 0;
    std::thread other([] { memory_test::gSlots[1] = 1; });
    memory_test::gSlots[1] = 2;
    other.join();
    check::expect(memory_test::gSlots[1] != 0, "a slot was written");
}

struct Named {
    const char* name;
    void (*body)();
    const char* object;  // as the message names the memory
    const char* traced;  // what the trace shows, or null
};

const Named kNamedGlobals[] = {
    {"race on a global", relaxedGlobalHandOff, "(anonymous namespace)::gHanded",
     "atomic load((anonymous namespace)::gReady)"},
    {"race inside a global", unorderedSlotWrites, "memory_test::gSlots[1]", nullptr},
};

TEST(RaceReport, NamesAGlobalByItsSymbol) {
    for (const Named& named : kNamedGlobals) {
        SCOPED_TRACE(named.name);
        const check::Result result = exploreQuietly(named.name, named.body);
        ASSERT_EQ(result.failure, check::Failure::DataRace) << result.report;
        EXPECT_EQ(result.message.rfind(std::string("data race on ") + named.object + ": ", 0), 0U)
            << result.message;
        if (named.traced != nullptr) {
            EXPECT_NE(result.report.find(named.traced), std::string::npos) << result.report;
        }
    }
}

// Memory as the source names it, each raced on by two threads: a C global
// written by a C function, a local on main's stack, a member
// and an element inside a local structure, and a member of a global one.
void cGlobalRace() {
    a = 0;
    std::thread other([] { f(&a); });
    f(&a);
    other.join();
}

void localRace() {
    int counter = 0;
    std::thread other([&counter] { ++counter; });
    ++counter;
    other.join();
}

struct Ring {
    int head = 0;
    int slots[4] = {};
};

// The other thread is handed the member's own address: clang instruments no
// access through an address computed in place into a local of which only the
// whole escapes (the users' page says so).
void localMemberRace() {
    Ring ring;
    int* const slot = &ring.slots[2];
    std::thread other([slot] { *slot = 1; });
    ring.slots[2] = 2;
    other.join();
}

void globalMemberRace() {
    memory_test::gPair = memory_test::Pair{};
    std::thread other([] { memory_test::gPair.second = 1; });
    memory_test::gPair.second = 2;
    other.join();
}

struct NamedMemory {
    const char* name;
    void (*body)();
    const char* object;  // as the message names the memory
    const char* code;    // a function the report names an access in, or null
    // Where the compiler's debug info may place no variable (clang at -O2
    // describes a counter that lambdas capture by the registers that hold
    // its value, never by its slot): the name of its function's frame, which
    // is then the memory's name; or null.
    const char* frame = nullptr;
};

#if defined(__x86_64__)
constexpr bool kFramesFound = true;
#else
constexpr bool kFramesFound = false;
#endif

#if defined(__clang__)
constexpr const char* kLocalsFrame = "(anonymous namespace)::localRace()'s frame - ";
#else
constexpr const char* kLocalsFrame = nullptr;
#endif

const NamedMemory kNamedMemory[] = {
    {"a C global", cGlobalRace, "a", "f"},
    {"a local", localRace, "counter in (anonymous namespace)::localRace(), on main's stack",
     nullptr, kLocalsFrame},
    {"an element of a local's member", localMemberRace,
     "ring.slots[2] in (anonymous namespace)::localMemberRace(), on main's stack", nullptr},
    {"a global's member", globalMemberRace, "memory_test::gPair.second", nullptr},
};

// `text` with every character a regular expression would read escaped.
std::string escaped(const std::string& text) {
    std::string plain;
    for (const char c : text) {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) plain += '\\';
        plain += c;
    }
    return plain;
}

TEST(RaceReport, NamesMemoryAndCodeAsTheSourceDoes) {
    for (const NamedMemory& named : kNamedMemory) {
        SCOPED_TRACE(named.name);
        const check::Result result = exploreQuietly(named.name, named.body);
        ASSERT_EQ(result.failure, check::Failure::DataRace) << result.summary << result.report;
        const bool byFrame =
            named.frame != nullptr &&
            std::regex_search(result.message,
                              std::regex(std::string("^data race on ") + escaped(named.frame) +
                                         "[0-9]+, on main's stack: "));
        // The frames of a stack are found on x86-64 alone; elsewhere a local
        // is named by its depth below the stack's top.
        const bool local = std::string(named.object).find("on main's stack") != std::string::npos;
        const bool byDepth =
            !kFramesFound && local &&
            std::regex_search(result.message, std::regex("^data race on main's stack - [0-9]+: "));
        EXPECT_TRUE(byFrame || byDepth ||
                    result.message.rfind(std::string("data race on ") + named.object + ": ", 0) ==
                        0)
            << result.message;
        if (named.code != nullptr) {
            EXPECT_NE(lineWith(result.report, " it in ", std::string(named.code) + " at "), "")
                << result.report;
        }
    }
}

// The standard library's machinery between a thread's start and its
// function is one line of a call chain, and so is a std::function's.
TEST(RaceReport, FoldsTheStandardLibrarysCallsIntoOneLine) {
    const check::Result result = exploreQuietly("race report lines", unorderedWrites);
    ASSERT_EQ(result.failure, check::Failure::DataRace) << result.report;
    EXPECT_NE(lineWith(result.report, "    called from ", "(std::thread's start)"), "")
        << result.report;
    for (const char* machinery :
         {"std::__invoke", "std::thread::_Invoker<", "std::thread::_State_impl<",
          "std::_Function_handler<", "libstdc++.so", "std::__1::__thread_proxy<",
          "std::__1::__function::", "std::__1::__invoke"}) {
        EXPECT_EQ(lineWith(result.report, "    called from ", machinery), "") << result.report;
    }
}

// A counter on the heap, allocated after main used a mutex, then read and
// written back by two threads.
void heapCounterRace() {
    std::mutex mutex;
    { const std::lock_guard<std::mutex> lock(mutex); }
    const auto counter = std::make_unique<int>(0);
    std::thread other([&] { *counter = 1; });
    *counter = 2;
    other.join();
}

TEST(RaceReport, NamesAHeapBlockBySizeAndTheStepItWasAllocatedAfter) {
    const check::Result result = exploreQuietly("race on the heap", heapCounterRace);
    ASSERT_EQ(result.failure, check::Failure::DataRace) << result.report;
    std::smatch named;
    ASSERT_TRUE(std::regex_search(
        result.message, named,
        std::regex("^data race on main's heap block [0-9]+ \\(" + std::to_string(sizeof(int)) +
                   " bytes\\), allocated after step ([0-9]+): ")))
        << result.message;
    // That step is main's unlock in the trace, the last step before the
    // allocation.
    EXPECT_TRUE(std::regex_search(
        result.report,
        std::regex("\n +" + named[1].str() + " +[0-9.]+ s +main +pthread_mutex_unlock")))
        << result.report;
}

}  // namespace
