// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A modelled thread's pthread_t is one that every call on a thread's handle
// takes, from the thread itself (pthread_self) and from its creator (the
// copy pthread_create gave): its name, its attributes, its CPU clock, a
// signal to it, its identity. The handle stays its thread's alone while the
// worker that carried it carries another thread. The calls on a handle
// that the checker does not model fail at once, naming the call, and a
// made-up handle names no thread outside the model. Registered twice: as
// the checker carries its threads here, and on operating-system threads
// (ZYLO_CHECK_OS_THREADS=1).

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

check::Options quietOptions(const std::string& name) {
    check::Options options;
    options.name = name;
    options.print = false;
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

// Threads run as the environment asks: on operating-system threads with
// ZYLO_CHECK_OS_THREADS=1, else carried where contexts switch (x86-64 and
// arm64). A run of this file that meant one way and ran the other proves
// nothing of it.
void expectThreadsAsAsked(const check::Result& result) {
    const char* own = std::getenv("ZYLO_CHECK_OS_THREADS");  // NOLINT(concurrency-mt-unsafe)
    const bool onOwn = result.summary.find("operating-system threads") != std::string::npos;
    if (own != nullptr && std::strcmp(own, "1") == 0) {
        EXPECT_TRUE(onOwn) << result.summary;
        return;
    }
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_FALSE(onOwn) << result.summary;
#endif
}

std::mutex turns;

// A modelled call at which another thread may run.
void letOthersRun() {
    const std::lock_guard<std::mutex> lock(turns);
}

// The stack a thread of the checks below asks for, and how far the stack
// its attributes give may differ from it: the platform keeps the thread's
// own record and its thread-local storage there, and a worker its parked
// frames above the stack it lends.
constexpr std::size_t kAskedStack = 1UL << 20U;
constexpr std::size_t kStackSlack = 64UL << 10U;

// ---------------------------------------------------------------------------
// The calls on a handle, each made by the thread on itself and by its
// creator on its copy
// ---------------------------------------------------------------------------

struct HandleCall {
    const char* name;
    // Makes the call on `target`, the caller's own handle when `self`, and
    // expects what the platform gives on a real thread's.
    void (*on)(pthread_t target, bool self);
};

void PrintTo(const HandleCall& entry, std::ostream* out) {
    *out << entry.name;
}

void namesIt(pthread_t target, bool self) {
    const char* given = self ? "named by itself" : "named by maker";
    check::expect(pthread_setname_np(target, given) == 0, "pthread_setname_np takes the handle");
    char name[16] = {};
    check::expect(pthread_getname_np(target, name, sizeof name) == 0,
                  "pthread_getname_np takes the handle");
    check::expect(std::strcmp(name, given) == 0, std::string("the name read back is ") + name);
    // The kernel keeps 15 bytes of a name: the platform refuses more, and a
    // buffer too small for them.
    check::expect(pthread_setname_np(target, "sixteen bytes ..") == ERANGE,
                  "a name of 16 bytes is refused");
    check::expect(pthread_getname_np(target, name, sizeof name - 1) == ERANGE,
                  "a buffer of 15 bytes is refused");
}

void readsItsAttributes(pthread_t target, bool self) {
    pthread_attr_t attributes;
    check::expect(pthread_getattr_np(target, &attributes) == 0,
                  "pthread_getattr_np takes the handle");
    void* low = nullptr;
    std::size_t size = 0;
    check::expect(pthread_attr_getstack(&attributes, &low, &size) == 0, "the stack is given");
    int state = -1;
    pthread_attr_getdetachstate(&attributes, &state);
    check::expect(state == PTHREAD_CREATE_JOINABLE, "the thread is joinable");
    check::expect(pthread_attr_destroy(&attributes) == 0, "the attributes are destroyed");
    const auto begin = reinterpret_cast<std::uintptr_t>(low);
    if (self) {
        // The frame's own address: AddressSanitizer may keep a local's
        // storage on a stack of its own, off the thread's.
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        check::expect(here >= begin && here < begin + size, "the stack holds the thread's frames");
    } else {
        check::expect(size + kStackSlack >= kAskedStack && size <= kAskedStack + kStackSlack,
                      "the stack is of the size asked for: " + std::to_string(size));
    }
}

void readsItsCpuClock(pthread_t target, bool /*self*/) {
    clockid_t clock = CLOCK_REALTIME;
    check::expect(pthread_getcpuclockid(target, &clock) == 0,
                  "pthread_getcpuclockid takes the handle");
    timespec used{1, 1};
    check::expect(clock_gettime(clock, &used) == 0, "the clock reads");
    check::expect(used.tv_sec == 0 && used.tv_nsec == 0, "a CPU-time clock stands at 0");
}

void asksWhetherItIsThere(pthread_t target, bool /*self*/) {
    check::expect(pthread_kill(target, 0) == 0, "pthread_kill(t, 0) finds the thread");
    check::expect(pthread_kill(target, -1) == EINVAL, "pthread_kill refuses a bad signal");
}

void comparesIt(pthread_t target, bool self) {
    check::expect(pthread_equal(target, target) != 0, "a handle equals itself");
    check::expect((pthread_equal(target, pthread_self()) != 0) == self,
                  "pthread_self equals the handle of the caller only");
}

const HandleCall kHandleCalls[] = {
    {"setname and getname", namesIt},               // the model's name, per thread
    {"getattr", readsItsAttributes},                // the stack the thread runs on
    {"getcpuclockid", readsItsCpuClock},            // its worker's CPU clock
    {"kill with no signal", asksWhetherItIsThere},  // whether the thread is there
    {"equal and self", comparesIt},                 // its identity
};

class HandleCalls : public ::testing::TestWithParam<HandleCall> {};

// The call of the case under test.
void (*callOn)(pthread_t target, bool self);

void* madeThread(void* /*unused*/) {
    callOn(pthread_self(), true);
    letOthersRun();
    callOn(pthread_self(), true);
    return nullptr;
}

// In every order of the thread's calls and its creator's, the thread's
// first and after a switch; the body on its own handle too.
TEST_P(HandleCalls, TakeAModelledThreadsHandle) {
    callOn = GetParam().on;
    const check::Result result = check::explore(quietOptions(GetParam().name), [] {
        callOn(pthread_self(), true);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kAskedStack);
        pthread_t made{};
        check::expect(pthread_create(&made, &attributes, madeThread, nullptr) == 0,
                      "the thread starts");
        pthread_attr_destroy(&attributes);
        callOn(made, false);
        letOthersRun();
        callOn(made, false);
        check::expect(pthread_join(made, nullptr) == 0, "the thread is joined");
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_GT(result.executions, 1);
    expectThreadsAsAsked(result);
}

INSTANTIATE_TEST_SUITE_P(Calls, HandleCalls, ::testing::ValuesIn(kHandleCalls),
                         [](const ::testing::TestParamInfo<HandleCall>& entry) {
                             return testName(entry.param.name);
                         });

// ---------------------------------------------------------------------------
// A handle's life
// ---------------------------------------------------------------------------

// A thread that ends before the next one starts lends the next one its
// worker in the executions where it ended first: the two handles, names
// and identities stay apart all the same, and the first thread's stays
// usable until it is joined.
TEST(ThreadHandles, StayTheirThreadsAloneWhenAWorkerCarriesAnother) {
    const check::Result result = check::explore(quietOptions("handles apart"), [] {
        pthread_t seen[2]{};
        bool named = false;
        std::thread first([&seen, &named] {
            seen[0] = pthread_self();
            pthread_setname_np(pthread_self(), "first");
            const std::lock_guard<std::mutex> lock(turns);
            named = true;
        });
        auto hasBeenNamed = [&named] {
            const std::lock_guard<std::mutex> lock(turns);
            return named;
        };
        while (!hasBeenNamed())
            sched_yield();
        std::thread second([&seen] {
            seen[1] = pthread_self();
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            check::expect(std::strcmp(name, "first") != 0, "the second has a name of its own");
        });
        const pthread_t handles[2] = {first.native_handle(), second.native_handle()};
        check::expect(pthread_equal(handles[0], handles[1]) == 0, "two threads, two handles");
        char name[16] = {};
        pthread_getname_np(handles[0], name, sizeof name);
        check::expect(std::strcmp(name, "first") == 0, "the first keeps its name");
        letOthersRun();
        pthread_getname_np(handles[0], name, sizeof name);
        check::expect(std::strcmp(name, "first") == 0, "the first keeps its name still");
        check::expect(pthread_kill(handles[0], 0) == 0, "an ended thread is there until joined");
        first.join();
        second.join();
        check::expect(pthread_equal(seen[0], handles[0]) != 0, "the first's own handle is its");
        check::expect(pthread_equal(seen[1], handles[1]) != 0, "the second's own handle is its");
        check::expect(pthread_kill(handles[0], 0) == ESRCH, "a joined thread's handle is no more");
        check::expect(pthread_setname_np(handles[0], "gone") == ESRCH, "nor can it be named");
        pthread_attr_t attributes;
        check::expect(pthread_getattr_np(handles[0], &attributes) == ESRCH,
                      "nor read its attributes");
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_GT(result.executions, 2);
    expectThreadsAsAsked(result);
}

std::string ownName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The body starts with the name of the thread that explores, each thread
// with its creator's, in every execution whatever the one before set; a
// released thread reads detached.
TEST(ThreadHandles, StartWithTheirCreatorsNameInEveryExecution) {
    static std::string explorer;
    explorer = ownName();
    const check::Result result = check::explore(quietOptions("names"), [] {
        check::expect(ownName() == explorer, "the body starts with the explorer's name");
        pthread_setname_np(pthread_self(), "the body");
        std::thread other([] {
            check::expect(ownName() == "the body", "a thread starts with its creator's name");
            letOthersRun();
            pthread_setname_np(pthread_self(), "the other");
        });
        const pthread_t handle = other.native_handle();
        other.detach();
        pthread_attr_t attributes;
        if (pthread_getattr_np(handle, &attributes) == 0) {
            int state = -1;
            pthread_attr_getdetachstate(&attributes, &state);
            check::expect(state == PTHREAD_CREATE_DETACHED, "a released thread reads detached");
            pthread_attr_destroy(&attributes);
        }
        letOthersRun();
        check::expect(ownName() == "the body", "another thread's name is not the body's");
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_GT(result.executions, 1);
    EXPECT_EQ(ownName(), explorer);
}

// A signal a thread sends itself is delivered to it, as raise would; the
// program's handler runs, outside the checker.
volatile sig_atomic_t delivered = 0;

TEST(ThreadHandles, ASignalToItselfIsDelivered) {
    struct sigaction action {};
    action.sa_handler = [](int) { delivered = delivered + 1; };
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    sigaction(SIGUSR1, &action, &before);
    const check::Result result = check::explore(quietOptions("signal to itself"), [] {
        std::thread other([] {
            delivered = 0;
            check::expect(pthread_kill(pthread_self(), SIGUSR1) == 0, "the signal is sent");
            check::expect(delivered == 1, "the handler ran before the call returned");
        });
        letOthersRun();
        other.join();
    });
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(result.passed()) << result.report;
    expectThreadsAsAsked(result);
}

// A made-up handle that leaves the model names no thread there: the
// platform would read it as the address of its own record of one.
TEST(ThreadHandles, NameNoThreadOutsideTheModel) {
    static pthread_t kept;
    const check::Result result = check::explore(quietOptions("kept"), [] {
        std::thread other([] {});
        kept = other.native_handle();
        other.join();
    });
    ASSERT_TRUE(result.passed()) << result.report;
    char name[16] = {};
    pthread_attr_t attributes;
    clockid_t clock = CLOCK_REALTIME;
    EXPECT_EQ(pthread_setname_np(kept, "outside"), ESRCH);
    EXPECT_EQ(pthread_getname_np(kept, name, sizeof name), ESRCH);
    EXPECT_EQ(pthread_getattr_np(kept, &attributes), ESRCH);
    EXPECT_EQ(pthread_getcpuclockid(kept, &clock), ESRCH);
    EXPECT_EQ(pthread_kill(kept, 0), ESRCH);
    EXPECT_EQ(pthread_cancel(kept), ESRCH);
    // A real thread's handle still goes to the platform.
    EXPECT_EQ(pthread_kill(pthread_self(), 0), 0);
}

// ---------------------------------------------------------------------------
// Calls on a handle that the checker does not model
// ---------------------------------------------------------------------------

struct Unmodelled {
    const char* call;
    void (*on)(pthread_t target);
};

void PrintTo(const Unmodelled& entry, std::ostream* out) {
    *out << entry.call;
}

const Unmodelled kUnmodelled[] = {
    {"pthread_setaffinity_np",
     [](pthread_t target) {
         cpu_set_t set;
         CPU_ZERO(&set);
         CPU_SET(0, &set);
         pthread_setaffinity_np(target, sizeof set, &set);
     }},
    {"pthread_getaffinity_np",
     [](pthread_t target) {
         cpu_set_t set;
         pthread_getaffinity_np(target, sizeof set, &set);
     }},
    {"pthread_setschedparam",
     [](pthread_t target) {
         const sched_param param{};
         pthread_setschedparam(target, SCHED_OTHER, &param);
     }},
    {"pthread_getschedparam",
     [](pthread_t target) {
         int policy = 0;
         sched_param param{};
         pthread_getschedparam(target, &policy, &param);
     }},
    {"pthread_setschedprio", [](pthread_t target) { pthread_setschedprio(target, 0); }},
    {"pthread_sigqueue", [](pthread_t target) { pthread_sigqueue(target, SIGUSR1, sigval{}); }},
    {"pthread_kill", [](pthread_t target) { pthread_kill(target, SIGUSR1); }},
    {"pthread_cancel", [](pthread_t target) { pthread_cancel(target); }},
    {"pthread_tryjoin_np", [](pthread_t target) { pthread_tryjoin_np(target, nullptr); }},
    {"pthread_timedjoin_np",
     [](pthread_t target) {
         const timespec later{1, 0};
         pthread_timedjoin_np(target, nullptr, &later);
     }},
    {"pthread_clockjoin_np",
     [](pthread_t target) {
         const timespec later{1, 0};
         pthread_clockjoin_np(target, nullptr, CLOCK_MONOTONIC, &later);
     }},
};

class UnmodelledHandleCalls : public ::testing::TestWithParam<Unmodelled> {};

// On another thread's handle, where the platform would act on a thread the
// checker runs as it sees fit: the execution fails at once, naming the call
// and the thread.
TEST_P(UnmodelledHandleCalls, FailAtOnceNamingTheCallAndTheThread) {
    static void (*on)(pthread_t);
    on = GetParam().on;
    const check::Result result = check::explore(quietOptions(GetParam().call), [] {
        std::thread other(letOthersRun);
        on(other.native_handle());
        other.join();
    });
    EXPECT_EQ(result.failure, check::Failure::NotModelled) << result.report;
    EXPECT_NE(result.message.find(std::string("main calls ") + GetParam().call +
                                  " on thread#1, a modelled thread"),
              std::string::npos)
        << result.message;
}

INSTANTIATE_TEST_SUITE_P(Calls, UnmodelledHandleCalls, ::testing::ValuesIn(kUnmodelled),
                         [](const ::testing::TestParamInfo<Unmodelled>& entry) {
                             return testName(entry.param.call);
                         });

}  // namespace
