// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What code under check sees of its own thread is what a real thread would
// show it, however the checker carries its threads and however often it
// switches between them: errno, thread_local variables and pthread_self of
// its own, the exception it is handling, the unwinding of pthread_exit, the
// stack it asked for and a signal mask of its own; a crash in a thread
// fails that check alone, the next one running as ever; and under
// AddressSanitizer a use of freed memory on one is reported as on any
// thread, with its stacks.

#undef NDEBUG  // the failed assert below must abort
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "zylo_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZYLO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYLO_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace check = zylo::check;

check::Options quietOptions(const char* name) {
    check::Options options;
    options.name = name;
    options.print = false;
    return options;
}

// Unless the environment asks for operating-system threads, they are
// carried where contexts switch (x86-64 and arm64).
void expectCarried(const check::Result& result) {
    const char* own = std::getenv("ZYLO_CHECK_OS_THREADS");  // NOLINT(concurrency-mt-unsafe)
    if (own != nullptr) return;
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_EQ(result.summary.find("operating-system threads"), std::string::npos) << result.summary;
#endif
}

std::mutex turns;

// A modelled call at which another thread may run.
void letOthersRun() {
    const std::lock_guard<std::mutex> lock(turns);
}

thread_local int mine = 0;

// Sets errno and a thread_local to `value`, lets the other threads run
// between its checks of them, and checks that pthread_self stays the same.
void keepsItsOwn(int value) {
    const pthread_t self = pthread_self();
    errno = value;
    mine = value;
    for (int round = 0; round < 2; ++round) {
        letOthersRun();
        check::expect(errno == value, "errno is the thread's own");
        check::expect(mine == value, "a thread_local is the thread's own");
        check::expect(pthread_equal(pthread_self(), self) != 0, "pthread_self stays the same");
    }
}

TEST(CarriedThreads, KeepErrnoThreadLocalsAndIdentityAcrossSwitches) {
    const check::Result result = check::explore(quietOptions("own state"), [] {
        pthread_t ids[2]{};
        std::thread first([&ids] {
            ids[0] = pthread_self();
            keepsItsOwn(EAGAIN);
        });
        std::thread second([&ids] {
            ids[1] = pthread_self();
            keepsItsOwn(EINTR);
        });
        keepsItsOwn(ENOENT);
        first.join();
        second.join();
        check::expect(pthread_equal(ids[0], ids[1]) == 0, "two threads, two identities");
        check::expect(pthread_equal(ids[0], pthread_self()) == 0, "the body has its own");
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_GT(result.executions, 1);
    expectCarried(result);
}

// Handles an exception of its own while the other threads run, the switch
// inside both the try block and the handler, then throws it again.
void handlesItsOwn(const std::string& text) {
    try {
        try {
            letOthersRun();
            throw std::runtime_error(text);
        } catch (const std::runtime_error&) {
            letOthersRun();
            throw;
        }
    } catch (const std::runtime_error& caught) {
        check::expect(caught.what() == text, "the exception caught is the thread's own");
    }
}

TEST(CarriedThreads, HandleExceptionsOfTheirOwnAcrossSwitches) {
    const check::Result result = check::explore(quietOptions("exceptions"), [] {
        std::thread other([] { handlesItsOwn("the other's"); });
        handlesItsOwn("the body's");
        other.join();
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_GT(result.executions, 1);
}

struct Flag {
    bool& set;
    ~Flag() {
        set = true;
    }
};

TEST(CarriedThreads, PthreadExitUnwindsTheThreadRunningItsDestructors) {
    const check::Result result = check::explore(quietOptions("pthread_exit"), [] {
        bool destroyed = false;
        std::thread other([&destroyed] {
            const Flag flag{destroyed};
            // Held across the exit: a mutex left locked would make the body's
            // lock a deadlock.
            const std::lock_guard<std::mutex> lock(turns);
            pthread_exit(nullptr);
        });
        letOthersRun();
        other.join();
        check::expect(destroyed, "pthread_exit ran the thread's destructors");
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_GT(result.executions, 1);
}

// More than the platform's default stack of 8 MiB (32 MiB where the limit
// of the main thread's stack is unlimited) can hold.
constexpr std::size_t kAsked = 64UL << 20U;
constexpr std::size_t kUsed = 48UL << 20U;
constexpr std::size_t kFrame = 64UL << 10U;
constexpr std::size_t kPage = 4096;

// Uses `bytes` of stack, a page at a time, so that no frame steps over the
// guard page below it.
int useStack(std::size_t bytes) {  // NOLINT(misc-no-recursion): it fills the stack on purpose
    volatile char frame[kFrame];
    for (std::size_t at = 0; at < kFrame; at += kPage)
        frame[at] = 1;
    return bytes <= kFrame ? frame[0] : useStack(bytes - kFrame) + frame[0];
}

void* deepRoutine(void* /*unused*/) {
    letOthersRun();
    static_cast<void>(useStack(kUsed));
    return nullptr;
}

TEST(CarriedThreads, RunOnAStackOfTheSizeAskedFor) {
    const check::Result result = check::explore(quietOptions("stack size"), [] {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kAsked);
        pthread_t thread{};
        check::expect(pthread_create(&thread, &attributes, deepRoutine, nullptr) == 0,
                      "the thread starts");
        pthread_attr_destroy(&attributes);
        letOthersRun();
        pthread_join(thread, nullptr);
    });
    EXPECT_TRUE(result.passed()) << result.report;
}

bool blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

void block(int signal) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    check::expect(pthread_sigmask(SIG_BLOCK, &mask, nullptr) == 0, "the mask is set");
}

TEST(CarriedThreads, HaveSignalMasksOfTheirOwn) {
    const check::Result result = check::explore(quietOptions("signal masks"), [] {
        // Each execution's body starts with the mask of the one before it
        // unchanged, whatever the last one's threads set.
        check::expect(!blocked(SIGUSR1) && !blocked(SIGUSR2), "the body starts unblocked");
        block(SIGUSR2);
        // A thread starts with its creator's mask.
        std::thread other([] {
            check::expect(blocked(SIGUSR2), "the creator's mask is inherited");
            block(SIGUSR1);
            letOthersRun();
            check::expect(blocked(SIGUSR1), "the thread's own block stays");
        });
        letOthersRun();
        check::expect(!blocked(SIGUSR1), "another thread's block is not the body's");
        check::expect(sigprocmask(SIG_BLOCK, nullptr, nullptr) == 0, "sigprocmask answers");
        other.join();
        check::expect(!blocked(SIGUSR1), "nor once it ended");
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_GT(result.executions, 1);
    expectCarried(result);
}

// An address no program maps, read through a volatile so that the compiler
// emits the access.
volatile std::uintptr_t unmapped = 16;

struct Crash {
    const char* name;
    void (*thread)();
    const char* message;  // a part of the failure's message
};

const Crash kCrashes[] = {
    {"null write", [] { *reinterpret_cast<volatile int*>(unmapped) = 1; },
     "thread#1 crashed with SIGSEGV"},
    {"failed assert", [] { assert(unmapped == 0); }, "thread#1 crashed with SIGABRT"},
    {"abort", [] { std::abort(); }, "thread#1 called abort() inside an execution"},
};

void PrintTo(const Crash& crash, std::ostream* out) {
    *out << crash.name;
}

class CarriedCrash : public ::testing::TestWithParam<Crash> {};

// Twice, so that a signal left blocked or a carrier left stuck by the first
// shows in the second; then a check that passes runs all its executions.
TEST_P(CarriedCrash, FailsItsCheckAndTheNextRuns) {
    const Crash& crash = GetParam();
    for (int round = 0; round < 2; ++round) {
        ::testing::internal::CaptureStderr();
        const check::Result result = check::explore(quietOptions(crash.name), [&crash] {
            std::thread other(crash.thread);
            letOthersRun();
            other.join();
        });
        static_cast<void>(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(result.failure, check::Failure::Crash) << result.summary;
        EXPECT_NE(result.message.find(crash.message), std::string::npos) << result.message;
    }
    const check::Result next = check::explore(quietOptions("after a crash"), [] {
        std::thread other(letOthersRun);
        letOthersRun();
        other.join();
    });
    EXPECT_TRUE(next.passed()) << next.report;
    EXPECT_EQ(next.executions, 2);
    expectCarried(next);
}

std::string nameOf(const ::testing::TestParamInfo<Crash>& crash) {
    std::string name;
    for (const char* c = crash.param.name; *c != '\0'; ++c) {
        if (*c != ' ') name += *c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CarriedCrash, ::testing::ValuesIn(kCrashes), nameOf);

#ifdef ZYLO_TEST_ADDRESS_SANITIZER
volatile int readBack = 0;

// Out of line, so that the report's stacks name them; the free is no tail
// call, whose caller's frame would be gone from its stack.
[[gnu::noinline]] void freesTheBlock(int* block) {
    letOthersRun();
    delete block;
    letOthersRun();
}

[[gnu::noinline]] void readsTheBlock(const int* block) {
    letOthersRun();
    readBack = *block;
}
#endif

// One thread frees a block the other reads, in either order: the
// executions that free it first read freed memory, which AddressSanitizer
// must report as it would on real threads, with the reading and the
// freeing thread's stacks as they are on the carried stacks. A false report
// of the stacks' switches (a frame's guard zones on a stack used again, a
// stack the sanitizer does not know) would come first, or the report would
// name other functions. Threads must be carried in that build too, or this
// proves nothing about them: a passing check says so first.
TEST(CarriedThreadsDeathTest, AddressSanitizerReportsAReadOfFreedMemory) {
#ifndef ZYLO_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "built without AddressSanitizer";
#else
    const check::Result carried = check::explore(quietOptions("carried"), [] {
        std::thread other(letOthersRun);
        letOthersRun();
        other.join();
    });
    ASSERT_TRUE(carried.passed()) << carried.report;
    expectCarried(carried);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(check::explore(quietOptions("use after free"),
                                [] {
                                    int* block = new int(1);
                                    std::thread freer(freesTheBlock, block);
                                    std::thread reader(readsTheBlock, block);
                                    freer.join();
                                    reader.join();
                                }),
                 "ERROR: AddressSanitizer: heap-use-after-free.*"
                 "READ of size 4 .*readsTheBlock.*"
                 "freed by thread .*freesTheBlock");
#endif
}

}  // namespace
