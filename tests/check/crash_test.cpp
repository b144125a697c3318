// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What would end the process inside an execution is a failure of that
// execution instead, with its trace and a token that replays it: fault
// signals (a fault of an instruction named by its function and line),
// std::terminate, abort and the exits, in one process and split among
// processes; and a process of the split search that dies is a crash, never
// a budget run out.

#undef NDEBUG  // the failed assert below must abort
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

// An address no program maps, read through a volatile so that the compiler
// emits the access.
volatile std::uintptr_t unmapped = 16;

// The fault's function and line, as a crash's message names them: out of
// line, so that the faulting instruction is this function's own.
[[gnu::noinline]] void writeUnmapped() {
    *reinterpret_cast<volatile int*>(unmapped) = 1;
}
constexpr int kWriteLine = __LINE__ - 2;
constexpr const char* kWriteSite = "in (anonymous namespace)::writeUnmapped() at crash_test.cpp:";

// Never reached: the recursion below ends in an overflow of the stack.
volatile int deepest = -1;

int deeper(int depth) {  // NOLINT(misc-no-recursion): it overflows the stack on purpose
    if (depth == deepest) return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return deeper(depth + 1) + frame[0];
}

// A crash of the second thread that needs a switch: only when it locks
// before main, which the first execution does not do.
void crashWhenEarly() {
    static std::mutex mutex;
    static bool late;
    late = false;
    std::thread other([] {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!late) writeUnmapped();
    });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        late = true;
    }
    other.join();
}

void (*volatile thrower)() = [] { throw std::runtime_error("out"); };

// A jump to address 0, where no module's code lies: nothing to name.
void (*volatile nowhere)() = nullptr;

void callThrough() {
    nowhere();
}

struct Ending {
    const char* name;
    void (*body)();
    const char* message;  // a part of the failure's message
    check::Failure failure;
    bool line;  // the token is written to standard error first
    // Where the message says the fault was, with the line (0: any); null:
    // it names no code (a signal sent by a call, an ending of no signal).
    const char* site = nullptr;
    int siteLine = 0;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Ending& entry, std::ostream* out) {
    *out << entry.name;
}

const Ending kEndings[] = {
    {"null write", writeUnmapped, "main crashed with SIGSEGV", check::Failure::Crash, true,
     kWriteSite, kWriteLine},
    {"stack overflow", [] { static_cast<void>(deeper(0)); },
     "main crashed with SIGSEGV, an access to memory it may not touch: an overflow of its stack",
     check::Failure::Crash, true, "in (anonymous namespace)::deeper(int) at crash_test.cpp:"},
    {"second thread, early", crashWhenEarly,
     "thread#1 crashed with SIGSEGV, an access to memory it may not touch, at address 0x10 (a "
     "null pointer)",
     check::Failure::Crash, true, kWriteSite, kWriteLine},
    {"call through a null pointer", callThrough,
     "main crashed with SIGSEGV, an access to memory it may not touch, at address 0x0 (a null "
     "pointer)",
     check::Failure::Crash, true},
    {"bus error", [] { static_cast<void>(raise(SIGBUS)); }, "main crashed with SIGBUS",
     check::Failure::Crash, true},
    {"arithmetic fault", [] { static_cast<void>(raise(SIGFPE)); }, "main crashed with SIGFPE",
     check::Failure::Crash, true},
    {"illegal instruction", [] { static_cast<void>(raise(SIGILL)); }, "main crashed with SIGILL",
     check::Failure::Crash, true},
    {"failed assert", [] { assert(unmapped == 0); }, "SIGABRT", check::Failure::Crash, true},
    {"abort", [] { std::abort(); }, "main called abort() inside an execution (SIGABRT)",
     check::Failure::Crash, false},
    {"joinable thread destroyed", [] { const std::thread other([] {}); },
     "main called std::terminate, which aborts the process (SIGABRT), with no exception active: "
     "a std::thread destroyed while still joinable? (thread#1 neither joined nor released)",
     check::Failure::Crash, false},
    {"throw out of noexcept", []() noexcept { thrower(); },
     "with an exception active (thrown out of a noexcept function?): out", check::Failure::Crash,
     false},
    {"exit",
     [] {
         std::exit(0);  // NOLINT(concurrency-mt-unsafe): the call under test
     },
     "main called exit(0) inside an execution", check::Failure::Exit, true},
    {"_exit on a thread",
     [] {
         std::thread other([] { _exit(3); });
         other.join();
     },
     "thread#1 called _exit(3) inside an execution", check::Failure::Exit, true},
    {"_Exit", [] { _Exit(0); }, "main called _Exit(0)", check::Failure::Exit, true},
    {"quick_exit", [] { std::quick_exit(0); }, "main called quick_exit(0)", check::Failure::Exit,
     true},
};

bool splitRuns() {
#ifdef ZYLO_TESTS_EMULATED
    // User-mode emulation cannot start threads in a forked child of a
    // program that has threads.
    return false;
#else
    return true;
#endif
}

check::Options optionsFor(const char* name, int workers) {
    check::Options options;
    options.name = name;
    options.print = false;
    options.search = check::Search::Plain;  // split, it counts as one process does
    options.workers = workers;
    return options;
}

class CheckEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(CheckEnding, FailsTheExecutionWithItsTraceAndToken) {
    const Ending& ending = GetParam();
    check::Result one;
    for (const int workers : {0, 2}) {
        if (workers > 0 && !splitRuns()) continue;
        ::testing::internal::CaptureStderr();
        const check::Result result = check::explore(optionsFor(ending.name, workers), ending.body);
        const std::string written = ::testing::internal::GetCapturedStderr();
        SCOPED_TRACE(std::to_string(workers) + " workers: " + result.summary);
        EXPECT_EQ(result.verdict, check::Verdict::Failed);
        if (ending.body == crashWhenEarly) {
            EXPECT_GT(result.executions, 1);
        }
        EXPECT_EQ(result.failure, ending.failure) << result.report;
        EXPECT_NE(result.message.find(ending.message), std::string::npos) << result.message;
        if (ending.site == nullptr) {
            EXPECT_EQ(result.message.find(", in "), std::string::npos) << result.message;
        } else {
            const std::string site = ending.siteLine == 0
                                         ? std::string(ending.site)
                                         : ending.site + std::to_string(ending.siteLine);
            EXPECT_NE(result.message.find(", " + site), std::string::npos) << result.message;
        }
        EXPECT_NE(result.summary.find(std::string("FAILED, ") + check::nameOf(ending.failure)),
                  std::string::npos);
        EXPECT_NE(result.report.find("!!! " + result.message), std::string::npos) << result.report;
        EXPECT_NE(result.report.find("ZYLO_CHECK_REPLAY=" + result.token), std::string::npos);
        // Split, the parent's probes and its rebuild of the failure may
        // write lines of their own.
        if (ending.line) {
            EXPECT_NE(written.find("ZYLO_CHECK_REPLAY=" + result.token + "\n"), std::string::npos)
                << written;
        }
        if (workers == 0) {
            one = result;
            continue;
        }
        // Split, the same as in one process.
        EXPECT_EQ(result.executions, one.executions);
        EXPECT_EQ(result.message, one.message);
        EXPECT_EQ(result.token, one.token);
    }
    setenv("ZYLO_CHECK_REPLAY", one.token.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    ::testing::internal::CaptureStderr();
    const check::Result replay = check::explore(optionsFor(ending.name, 0), ending.body);
    static_cast<void>(::testing::internal::GetCapturedStderr());
    unsetenv("ZYLO_CHECK_REPLAY");  // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(replay.executions, 1);
    EXPECT_EQ(replay.message, one.message) << replay.report;
}

std::string nameOf(const ::testing::TestParamInfo<Ending>& ending) {
    std::string name;
    for (const char* c = ending.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckEnding, ::testing::ValuesIn(kEndings), nameOf);

// After the checks above the process goes on, and its handlers are its own
// again.
TEST(CheckEnding, TheHandlersAreRestoredAfterTheExploration) {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    const std::terminate_handler terminateBefore = std::get_terminate();
    struct sigaction during {};
    check::explore(optionsFor("restored", 0), [&during] { sigaction(SIGSEGV, nullptr, &during); });
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(std::get_terminate(), terminateBefore);
}

// A thread outside the model that ends the process while an exploration
// runs: the exploration is unfinished, so the status is not 0.
TEST(CheckEndingDeathTest, AnExitOutsideTheModelWhileExploringFails) {
#ifdef ZYLO_TESTS_EMULATED
    // The death test runs the program again in a child, which user-mode
    // emulation cannot exec, or fork with threads that run.
    GTEST_SKIP() << "a death test needs the program run again natively";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread outside([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::exit(0);  // NOLINT(concurrency-mt-unsafe): the call under test
            });
            outside.detach();
            check::Options options = optionsFor("cut short", 0);
            options.callsPerThread = 1 << 30;
            check::explore(options, [] {
                for (;;)
                    sched_yield();
            });
        },
        ::testing::ExitedWithCode(1), "exit\\(0\\) outside the model cuts the exploration short");
}

// Seven binary inputs: the split cuts the tree at 64 prefixes of six, so
// the execution with all seven at 1 runs in a child process only, never in
// the parent's probes.
void endsTheProcessAtTheLastLeaf(void (*end)()) {
    int ones = 0;
    for (int i = 0; i < 7; ++i)
        ones += check::choose(2);
    if (ones == 7) end();
}

struct Death {
    const char* name;
    void (*end)();
    const char* message;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Death& entry, std::ostream* out) {
    *out << entry.name;
}

const Death kDeaths[] = {
    {"killed", [] { kill(getpid(), SIGKILL); }, "was killed by SIGKILL"},
    // A fault the handler cannot see: the program put the default back.
    {"unreported fault",
     [] {
         static_cast<void>(signal(SIGSEGV, SIG_DFL));
         static_cast<void>(raise(SIGSEGV));
     },
     "was killed by SIGSEGV"},
};

class CheckSplitDeath : public ::testing::TestWithParam<Death> {};

TEST_P(CheckSplitDeath, IsACrashWithTheSubtreesToken) {
    if (!splitRuns()) GTEST_SKIP() << "the split search forks";
    static void (*end)();
    end = GetParam().end;
    check::Options options = optionsFor(GetParam().name, 2);
    const check::Result result = check::explore(options, [] { endsTheProcessAtTheLastLeaf(end); });
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, check::Failure::Crash) << result.summary;
    EXPECT_NE(result.message.find(GetParam().message), std::string::npos) << result.message;
    EXPECT_EQ(result.summary.find("budget"), std::string::npos) << result.summary;
    // The token reaches the subtree: six decisions, each at 1.
    EXPECT_NE(result.token.find("-6-111111-"), std::string::npos) << result.token;
    // The subtrees before it explored in full, and the execution it died in.
    EXPECT_EQ(result.executions, 128);
}

INSTANTIATE_TEST_SUITE_P(Causes, CheckSplitDeath, ::testing::ValuesIn(kDeaths),
                         [](const ::testing::TestParamInfo<Death>& death) {
                             return std::string(death.param.name[0] == 'k' ? "Killed"
                                                                           : "UnreportedFault");
                         });

}  // namespace
