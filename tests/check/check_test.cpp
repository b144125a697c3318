// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's own tests: each kind of report on a small program that
// shows it, the verdicts, the replay of a token, and the model's time,
// processors, log and threads.

#include <android/log.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zylo_check.h"
#include "zylo_common.h"

namespace {

namespace check = zylo::check;

// Printing is off because the tests read the verdict, report and token from the returned result.
// The name is more than a title: a replay token belongs to the check it was made under, so a test
// that replays has to pass the same name to both calls.
check::Options quietOptions(const char* name) {
    check::Options options;
    options.name = name;
    options.print = false;
    return options;
}

// Starts `routine` on a thread of the library's and returns its handle.
void* start(ThreadEntry routine, void* arg = nullptr) {
    void* thread = nullptr;
    zylThreadCreate(routine, arg, &thread);
    return thread;
}

// At file scope because the thread routine gets a single pointer, which it already uses as a flag.
// The body makes both mutexes anew in each execution, before it starts the threads that read the
// array.
void* mutexes[2];

// The argument is a flag and is not dereferenced. Null gives first = 0, so the order is mutexes[0]
// then mutexes[1]; anything else gives first = 1 and the opposite order. Two threads with
// different flags can each hold one mutex and wait for the other.
int lockInOrder(void* raw) {
    const int first = raw != nullptr ? 1 : 0;
    zylMutexLock(mutexes[first]);
    zylMutexLock(mutexes[1 - first]);
    zylMutexUnlock(mutexes[1 - first]);
    zylMutexUnlock(mutexes[first]);
    return 0;
}

struct Report {
    const char* name;
    // A plain function pointer, so a body can capture nothing: what it needs is local to it,
    // static or at file scope.
    void (*body)();
    check::Failure failure;
    const char* message;  // a part of the failure's message
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Report& entry, std::ostream* out) {
    *out << entry.name;
}

// The programs, one per kind of report.
const Report kReports[] = {
    {"expect", [] { check::expect(false, "the property"); }, check::Failure::Expectation,
     "the property"},
    {"exception", [] { throw std::runtime_error("thrown"); }, check::Failure::Exception,
     "main ends with an exception: thrown"},
    {"opposite lock orders",
     [] {
         zylMutexInit(&mutexes[0]);
         zylMutexInit(&mutexes[1]);
         void* a = start(lockInOrder, nullptr);
         void* b = start(lockInOrder, &mutexes);
         zylThreadJoin(a, nullptr);
         zylThreadJoin(b, nullptr);
         zylMutexDeInit(mutexes[0]);
         zylMutexDeInit(mutexes[1]);
     },
     check::Failure::Deadlock, "the cycle: thread#1 waits for mutex#2, which thread#2 holds"},
    // A loop that changes nothing is a livelock; one that changes something
    // each time round only runs into the call bound.
    {"spin on yields",
     [] {
         for (;;)
             sched_yield();
     },
     check::Failure::Livelock, "yields again and again, changing nothing"},
    {"lock for ever",
     [] {
         std::mutex mutex;
         for (;;) {
             mutex.lock();
             mutex.unlock();
             sched_yield();
         }
     },
     check::Failure::CallBound, "main runs past the call bound"},
    // Library calls and log lines count too: a loop of waits on a condition
    // whose init failed (each returns 1 at once and logs) ends at the bound,
    // as does a loop that only logs, with a report and bounded memory.
    {"wait on a failed init for ever",
     [] {
         void* mutex = nullptr;
         zylMutexInit(&mutex);
         zylMutexLock(mutex);
         while (zylConditionWait(nullptr, mutex, 0) != 0) {
         }
         zylMutexUnlock(mutex);
         zylMutexDeInit(mutex);
     },
     check::Failure::CallBound, "main runs past the call bound"},
    {"log for ever",
     [] {
         for (;;)
             __android_log_print(ANDROID_LOG_INFO, "loop", "round");
     },
     check::Failure::CallBound, "main runs past the call bound"},
    {"relock",
     [] {
         std::mutex mutex;
         mutex.lock();
         mutex.lock();
     },
     check::Failure::Misuse, "which it holds already"},
    {"unlock by another",
     [] {
         static std::mutex mutex;
         mutex.lock();
         std::thread other([] { mutex.unlock(); });
         other.join();
     },
     check::Failure::Misuse, "thread#1 unlocks mutex#1, which main holds"},
    {"destroy while held",
     [] {
         void* mutex = nullptr;
         zylMutexInit(&mutex);
         zylMutexLock(mutex);
         zylMutexDeInit(mutex);
     },
     check::Failure::Misuse, "main destroys mutex#1 while main holds it"},
    {"use after destroy",
     [] {
         void* signal = nullptr;
         zylSignalInit(&signal);
         check::label(signal, "done");
         zylSignalDeInit(signal);
         zylSignalSet(signal);
     },
     check::Failure::Misuse, "on done.mutex, which was destroyed at step"},
    {"never initialised",
     [] {
         pthread_mutex_t mutex;
         std::memset(&mutex, 0x5a, sizeof mutex);
         pthread_mutex_lock(&mutex);
     },
     check::Failure::Misuse, "that was never initialised"},
    {"second join",
     [] {
         void* thread = start([](void*) { return 0; });
         zylThreadJoin(thread, nullptr);
         zylThreadJoin(thread, nullptr);
     },
     check::Failure::Misuse, "which was joined already"},
    {"join of a released thread",
     [] {
         void* thread = start([](void*) { return 0; });
         zylThreadRelease(thread);
         zylThreadJoin(thread, nullptr);
     },
     check::Failure::Misuse, "which was released already"},
    {"wait without the mutex",
     [] {
         std::mutex mutex;
         std::condition_variable changed;
         std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
         pthread_cond_wait(changed.native_handle(), mutex.native_handle());
     },
     check::Failure::Misuse, "which nobody holds"},
    {"thread never joined", [] { start([](void*) { return 0; }); }, check::Failure::Leak,
     "thread#1 (started at step 1 by main) was neither joined nor released"},
    {"object never destroyed",
     [] {
         void* signal = nullptr;
         zylSignalInit(&signal);
     },
     check::Failure::Leak, "signal#1.mutex (made at step 1 by main) was never destroyed"},
    {"blocks outside the model",
     [] {
         int ends[2];
         if (pipe(ends) != 0) return;
         char byte = 0;
         static_cast<void>(read(ends[0], &byte, 1));
     },
     check::Failure::Stalled, "main made no modelled call for"},
    {"spins outside the model",
     [] {
         volatile bool forever = true;
         while (forever) {
         }
     },
     check::Failure::Stalled, "main made no modelled call for"},
    {"blocks every signal then outside the model",
     [] {
         sigset_t all;
         sigfillset(&all);
         pthread_sigmask(SIG_BLOCK, &all, nullptr);
         int ends[2];
         if (pipe(ends) != 0) return;
         char byte = 0;
         static_cast<void>(read(ends[0], &byte, 1));
     },
     check::Failure::Stalled, "main made no modelled call for"},
};

class CheckReport : public ::testing::TestWithParam<Report> {};

TEST_P(CheckReport, NamesTheFailureAndGivesAReplayableTrace) {
    const Report& report = GetParam();
    check::Options options = quietOptions(report.name);
    // Low enough to end the endless yield loop quickly, and far above what the other rows call.
    options.callsPerThread = 50;
    // How long a thread may go without a modelled call before it counts as stalled. The three rows
    // that block or spin outside the model each have to wait this out, so a larger value slows the
    // whole suite.
    options.stallSeconds = 0.5;
    const check::Result result = check::explore(options, report.body);
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, report.failure) << result.report;
    // Only a part is compared, because the rest of a message can hold details such as step numbers
    // that the rows do not pin down.
    EXPECT_NE(result.message.find(report.message), std::string::npos) << result.report;
    EXPECT_NE(result.summary.find(std::string("FAILED, ") + check::nameOf(report.failure)),
              std::string::npos)
        << result.summary;
    // The report has to give the token in the form of the environment setting that replays it, so
    // that it can be copied as it stands.
    EXPECT_NE(result.report.find("ZYLO_CHECK_REPLAY=" + result.token), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckReport, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<Report>& report) {
                             // Google Test does not accept spaces in a parameter's name, so
                             // "opposite lock orders" becomes "oppositelockorders". The names in
                             // kReports hold letters and spaces alone; one with punctuation would
                             // need the stricter filter used for kFolds. Two names that differ
                             // only in spaces would collide.
                             std::string name;
                             for (const char* c = report.param.name; *c != '\0'; ++c) {
                                 if (*c != ' ') name += *c;
                             }
                             return name;
                         });

// The lost wake-up: a flag set without the mutex, then a wake. It shows only
// when another thread may run just before the wait takes effect.
TEST(CheckPoints, ALostWakeUpIsFoundBeforeTheWait) {
    const check::Result result = check::explore(quietOptions("lost wake-up"), [] {
        std::mutex mutex;
        std::condition_variable changed;
        bool flag = false;
        std::thread setter([&] {
            // The failing order: main reads flag as false, the setter stores true and notifies
            // while nobody waits, then main starts its wait. No further notify comes, and the
            // setter has ended, so main waits for ever. Holding the mutex around the store would
            // close the gap between main's check and its wait.
            flag = true;
            changed.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        while (!flag)
            changed.wait(lock);
        lock.unlock();
        setter.join();
    });
    EXPECT_EQ(result.failure, check::Failure::Deadlock) << result.report;
}

// One body is explored under three sets of limits. With no limit the verdict is Complete, a
// preemption bound gives CompleteWithinBounds and names the bound, and an execution budget that
// runs out gives a verdict that does not count as passed.
TEST(CheckVerdicts, SayWhatWasExplored) {
    auto twoThreads = [] {
        std::mutex mutex;
        int count = 0;
        std::thread other([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            ++count;
        });
        {
            // The scope ends before the join. If main still held the mutex there, the other thread
            // could not take it and the two would deadlock.
            const std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        other.join();
        // The join puts the other thread's increment before this read, so the read needs no lock.
        check::expect(count == 2, "an increment was lost");
    };
    check::Options complete = quietOptions("complete");
    complete.preemptions = check::kUnbounded;
    const check::Result all = check::explore(complete, twoThreads);
    EXPECT_EQ(all.verdict, check::Verdict::Complete) << all.summary;

    check::Options bounded = quietOptions("bounded");
    bounded.preemptions = 0;
    const check::Result some = check::explore(bounded, twoThreads);
    EXPECT_EQ(some.verdict, check::Verdict::CompleteWithinBounds) << some.summary;
    EXPECT_EQ(some.cutBy, "preemptions 0");
    // Shows that the bound really left something out: equal counts would mean that the two runs
    // explored the same schedules and that the weaker verdict had no cause.
    EXPECT_LT(some.executions, all.executions);

    check::Options budget = quietOptions("budget");
    budget.search = check::Search::Plain;  // reduced, the body is only two executions
    budget.preemptions = check::kUnbounded;
    budget.maxExecutions = 3;
    const check::Result cut = check::explore(budget, twoThreads);
    EXPECT_EQ(cut.verdict, check::Verdict::BudgetExhausted) << cut.summary;
    // Running out of budget is not a pass even though no failure was found, unlike a search that
    // completes within its bounds.
    EXPECT_FALSE(cut.passed());
    EXPECT_EQ(cut.executions, 3);
    EXPECT_NE(cut.summary.find("NOT PASSED"), std::string::npos);
}

// Every rule that leaves schedules out is named in the verdict, so that
// "every execution explored" means every one.
TEST(CheckVerdicts, NameEveryRuleThatLeftSchedulesOut) {
    struct Row {
        const char* name;
        void (*body)();
        const char* cutBy;
    };
    const Row rows[] = {
        // The spinner may not go on after its yield while the setter can run.
        {"yield",
         [] {
             static bool flag;
             flag = false;
             std::thread setter([] { flag = true; });
             while (!flag)
                 sched_yield();
             setter.join();
         },
         "a yield lets another thread run"},
        // The waiter may not time out twice in a row, where the setter has not
        // acted on the signal, while the setter can run.
        {"timeouts",
         [] {
             void* done = nullptr;
             zylSignalInit(&done);
             void* setter = nullptr;
             zylThreadCreate([](void* signal) { return zylSignalSet(signal); }, done, &setter);
             while (zylSignalWait(done, 10) != 0) {
             }
             zylThreadJoin(setter, nullptr);
             zylSignalDeInit(done);
         },
         "no timeout twice where nothing changed"},
    };
    for (const Row& row : rows) {
        const check::Result result = check::explore(quietOptions(row.name), row.body);
        EXPECT_EQ(result.verdict, check::Verdict::CompleteWithinBounds) << result.summary;
        EXPECT_NE(result.cutBy.find(row.cutBy), std::string::npos) << result.summary;
    }
}

// Two increments, each read and written back under the mutex but in two
// critical sections, so that another thread's increment between them is
// lost. The loss needs a switch away from a thread that could go on: one
// preemption, and three threads need no more than that either.
void lostIncrement(int threads) {
    std::mutex mutex;
    int count = 0;
    auto increment = [&] {
        // A loss with two threads: the first reads 0 and drops the mutex, the second reads 0 and
        // writes 1, then the first writes 0 + 1 again. The count ends at 1 where 2 was due. Each
        // access is under the mutex, so the fault is one of atomicity and not of an unguarded
        // access.
        int seen = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            seen = count;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        count = seen + 1;
    };
    std::vector<std::thread> others;
    // Starts at 1 because the calling thread makes one increment itself: for threads = 3 the loop
    // starts two others.
    for (int i = 1; i < threads; ++i)
        others.emplace_back(increment);
    increment();
    for (std::thread& other : others)
        other.join();
    check::expect(count == threads, "an increment was lost");
}

TEST(CheckVerdicts, AnIncreasingBoundFailsWithTheFewestPreemptions) {
    check::Options options = quietOptions("increasing");
    // The search runs with bound 0 first and then raises it. Bound 0 finds no failure in this
    // body, so the first failure appears at bound 1 and its trace has no more preemptions than it
    // needs.
    options.preemptions = check::kIncreasing;
    const check::Result failed = check::explore(options, [] { lostIncrement(3); });
    ASSERT_EQ(failed.verdict, check::Verdict::Failed) << failed.summary;
    EXPECT_NE(failed.summary.find("with the preemption bound at 1"), std::string::npos)
        << failed.summary;
    EXPECT_NE(failed.report.find(", 1 preemption, "), std::string::npos) << failed.report;

    // The token carries the bound it failed with, so the replay takes the
    // same decisions.
    setenv("ZYLO_CHECK_REPLAY", failed.token.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    const check::Result replay = check::explore(options, [] { lostIncrement(3); });
    // Unset before the checks below, so that explorations in later tests are not taken for
    // replays.
    unsetenv("ZYLO_CHECK_REPLAY");  // NOLINT(concurrency-mt-unsafe)
    // A count of 1 shows that the token was used: a fresh search would have gone through the
    // executions of bound 0 first.
    EXPECT_EQ(replay.executions, 1);
    EXPECT_EQ(replay.message, failed.message) << replay.report;
}

// Three increments, each in one critical section: nothing is lost.
void safeIncrements() {
    std::mutex mutex;
    int count = 0;
    auto increment = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        ++count;
    };
    std::thread a(increment);
    std::thread b(increment);
    increment();
    a.join();
    b.join();
    check::expect(count == 3, "an increment was lost");
}

// The split search finds the same in one process as in three, in either
// search, on a passing and a failing body, and the plain search the same as
// unsplit; a failure's token replays here.
TEST(CheckWorkers, SplitAmongProcessesTheResultIsTheSame) {
#ifdef ZYLO_TESTS_EMULATED
    // User-mode emulation cannot start threads in a forked child of a
    // program that has threads: its own assertions stop the child.
    GTEST_SKIP() << "the split search forks, and threads in a forked child need a real processor";
#endif
    // One failing and one passing body. Both are plain function pointers, so the lambda passes its
    // thread count as a constant and captures nothing.
    void (*const bodies[])() = {[] { lostIncrement(3); }, safeIncrements};
    for (const check::Search search : {check::Search::Plain, check::Search::Reduced}) {
        for (auto* body : bodies) {
            check::Options options = quietOptions("workers");
            options.search = search;
            options.preemptions = 2;  // what the plain search affords on three threads
            // One worker still goes through the split search, in a single process. The unsplit
            // search is workers = 0, used further down, so the comparison here is between two runs
            // of the same algorithm.
            options.workers = 1;
            const check::Result one = check::explore(options, body);
            options.workers = 3;
            const check::Result three = check::explore(options, body);
            EXPECT_EQ(three.verdict, one.verdict) << three.summary;
            EXPECT_EQ(three.executions, one.executions) << one.summary << "\n" << three.summary;
            EXPECT_EQ(three.message, one.message);
            // Equal tokens mean that the same failing execution was chosen, not just some failing
            // one. The result may not depend on which of the three processes came to a failure
            // first.
            EXPECT_EQ(three.token, one.token);
            // Only the plain search is held to the unsplit counts. The reduced search may skip
            // different schedules once its work is divided, so it is compared across worker counts
            // alone.
            if (search == check::Search::Plain) {
                options.workers = 0;
                const check::Result unsplit = check::explore(options, body);
                EXPECT_EQ(unsplit.executions, one.executions) << unsplit.summary;
                EXPECT_EQ(unsplit.token, one.token);
                // Put back so that the replay below runs with the options that produced its token.
                options.workers = 3;
            }
            // A passing body has no failing execution to replay.
            if (three.verdict != check::Verdict::Failed) continue;
            EXPECT_NE(three.report.find("execution " + std::to_string(three.executions)),
                      std::string::npos)
                << three.report;
            setenv("ZYLO_CHECK_REPLAY", three.token.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
            const check::Result replay = check::explore(options, body);
            unsetenv("ZYLO_CHECK_REPLAY");  // NOLINT(concurrency-mt-unsafe)
            EXPECT_EQ(replay.executions, 1);
            EXPECT_EQ(replay.message, three.message) << replay.report;
        }
    }
}

TEST(CheckVerdicts, AnIncreasingBoundSaysHowFarItGot) {
    auto twoLocks = [] {
        std::mutex mutex;
        std::thread other([&] {
            // The guard is the whole body of the loop, so each pass takes and releases the mutex.
            // The two threads together have four short critical sections, which gives the search
            // several places to preempt.
            for (int i = 0; i < 2; ++i)
                const std::lock_guard<std::mutex> lock(mutex);
        });
        for (int i = 0; i < 2; ++i)
            const std::lock_guard<std::mutex> lock(mutex);
        other.join();
    };
    check::Options options = quietOptions("increasing, complete");
    options.preemptions = check::kIncreasing;
    const check::Result complete = check::explore(options, twoLocks);
    EXPECT_EQ(complete.verdict, check::Verdict::Complete) << complete.summary;
    // The unbounded value here means that raising the bound further would add no executions, so
    // the verdict is Complete and not merely complete up to some number.
    EXPECT_EQ(complete.completeUpTo, check::kUnbounded);

    // Bound 0 fits in the budget, bound 1 does not.
    options.maxExecutions = 2;
    const check::Result cut = check::explore(options, twoLocks);
    EXPECT_EQ(cut.verdict, check::Verdict::CompleteWithinBounds) << cut.summary;
    // Unlike the plain budget test, this counts as passed: bound 0 was finished in full, and that
    // much can be claimed although bound 1 was cut short.
    EXPECT_TRUE(cut.passed());
    EXPECT_EQ(cut.completeUpTo, 0);
    EXPECT_NE(
        cut.summary.find(
            "complete up to 0 preemptions; the budget of 2 executions ran out at 1 preemption (2 "),
        std::string::npos)
        << cut.summary;
}

// Two takers wait on a condition variable for two items: the reduced
// search finishes some of its executions as equivalent to explored ones.
void twoTakers() {
    std::mutex mutex;
    std::condition_variable changed;
    int items = 0;
    auto take = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The loop checks again after each wake, and a taker that arrives after the items were
        // stored does not wait at all. With two items and two takers each gets one, so the body
        // ends in every order.
        while (items == 0)
            changed.wait(lock);
        --items;
    };
    std::thread a(take);
    std::thread b(take);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Stored under the mutex, so it cannot fall between a taker's check and its wait. That is
        // why the notify below may come after the mutex is released without a wake-up being lost.
        items = 2;
    }
    changed.notify_all();
    a.join();
    b.join();
}

// Reads "the budget of 20 executions ran out after N executions explored"
// and its optional " and M finished as equivalent ones" from a summary line.
bool budgetSpent(const std::string& summary, long& explored, long& finished) {
    const std::string head = "the budget of 20 executions ran out after ";
    const size_t at = summary.find(head);
    if (at == std::string::npos) return false;
    const char* text = summary.c_str() + at + head.size();
    char* end = nullptr;
    explored = std::strtol(text, &end, 10);
    const std::string rest(end);
    // The summary uses the singular for a count of 1, so both forms are tried. The text "17
    // executions explored and 3 finished as equivalent ones, " gives explored = 17 and finished =
    // 3.
    const bool one = rest.rfind(" execution explored", 0) == 0;
    if (!one && rest.rfind(" executions explored", 0) != 0) return false;
    // Skips the words just matched: " execution explored" has 19 characters and " executions
    // explored" has 20.
    const std::string more = rest.substr(one ? 19 : 20);
    finished = 0;
    // A comma straight after the explored count means the optional part is absent, so finished
    // stays 0.
    if (more.rfind(", ", 0) == 0) return true;
    if (more.rfind(" and ", 0) != 0) return false;
    // The 5 skips " and ", so that the number starts the text given to strtol.
    finished = std::strtol(more.c_str() + 5, &end, 10);
    const std::string tail(end);
    return tail.rfind(" finished as an equivalent one, ", 0) == 0 ||
           tail.rfind(" finished as equivalent ones, ", 0) == 0;
}

// The budget bounds the work: every search, split or not, runs as many
// executions as it allows, the explored ones and those only finished, and
// the summary line gives both.
TEST(CheckVerdicts, TheBudgetCountsEveryExecutionRunInEverySearch) {
    struct Row {
        check::Search search;
        int workers;
    };
    // Both searches, each unsplit and split between two processes, since each combination has to
    // keep to the same budget.
    const Row rows[] = {{check::Search::Reduced, 0},
                        {check::Search::Plain, 0},
                        {check::Search::Reduced, 2},
                        {check::Search::Plain, 2}};
    for (const Row& row : rows) {
#ifdef ZYLO_TESTS_EMULATED
        if (row.workers > 0) continue;  // the split search forks: see CheckWorkers
#endif
        check::Options options = quietOptions("budget");
        options.search = row.search;
        options.workers = row.workers;
        options.maxExecutions = 20;
        const check::Result result = check::explore(options, twoTakers);
        ASSERT_EQ(result.verdict, check::Verdict::BudgetExhausted) << result.summary;
        long explored = 0;
        long finished = 0;
        ASSERT_TRUE(budgetSpent(result.summary, explored, finished)) << result.summary;
        EXPECT_EQ(explored, result.executions) << result.summary;
        // The two counts together make up the budget. Counting only explored executions would let
        // the reduced search do more work than it was allowed.
        EXPECT_EQ(explored + finished, 20) << result.summary;
        // Checked for the unsplit reduced search alone. The sum above still holds for the split
        // one, which is not required to finish an execution as equivalent here.
        if (row.search == check::Search::Reduced && row.workers == 0) {
            EXPECT_GT(finished, 0) << result.summary;
        }
        // The plain search does not compare executions, so it has none to finish early and the
        // whole budget goes to explored ones.
        if (row.search == check::Search::Plain) {
            EXPECT_EQ(finished, 0) << result.summary;
        }
    }
}

// A time budget that runs out is named as one, with the seconds given.
TEST(CheckVerdicts, ATimeBudgetThatRunsOutIsNamed) {
    check::Options options = quietOptions("time budget");
    options.maxSeconds = 0.001;
    const check::Result result = check::explore(options, [] {
        // Real work of a few milliseconds, outside the model.
        volatile long spins = 0;
        while (spins < 20000000)
            spins = spins + 1;
        // The choice leaves a second execution to run. Without it the search would be complete
        // after the first, and there would be nothing for the time budget to cut. The summary's "1
        // execution" shows that the execution in progress was finished and counted.
        check::choose(2);
    });
    EXPECT_EQ(result.verdict, check::Verdict::BudgetExhausted) << result.summary;
    EXPECT_NE(result.summary.find(
                  "NOT PASSED: the budget of 0.001 s ran out after 1 execution explored, "),
              std::string::npos)
        << result.summary;
}

// Three threads that lock and unlock one mutex five times each: far more
// schedules than three seconds explore.
void manySchedules() {
    std::mutex mutex;
    auto work = [&mutex] {
        for (int i = 0; i < 5; ++i) {
            mutex.lock();
            mutex.unlock();
        }
    };
    std::thread a(work);
    std::thread b(work);
    work();
    a.join();
    b.join();
}

// A search that runs past two seconds says how far it has got on standard
// error, and says nothing when asked not to or when it ends sooner.
TEST(CheckProgress, ALongSearchWritesItsProgressLine) {
    struct Case {
        double seconds;
        bool progress;
        bool shown;
    };
    for (const Case& c : {Case{3, true, true}, Case{3, false, false}, Case{0.2, true, false}}) {
        check::Options options = quietOptions("long search");
        options.search = check::Search::Plain;
        options.maxSeconds = c.seconds;
        options.progress = c.progress;
        ::testing::internal::CaptureStderr();
        const check::Result result = check::explore(options, manySchedules);
        const std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.verdict, check::Verdict::BudgetExhausted) << result.summary;
        const bool shown = written.find("zylo::check: long search: ") != std::string::npos &&
                           written.find(" executions in ") != std::string::npos &&
                           written.find("a second), no preemption bound") != std::string::npos;
        EXPECT_EQ(shown, c.shown) << c.seconds << " s, progress " << c.progress << ": " << written;
    }
}

// Platform objects a program never destroys, of each kind.
const struct NeverDestroyed {
    const char* kind;
    void (*body)();
} kNeverDestroyed[] = {
    {"mutex",
     [] {
         // Static in each row, so the object's memory is still valid after the body returns and
         // the missing destroy call is all there is to report.
         static pthread_mutex_t mutex;
         pthread_mutex_init(&mutex, nullptr);
     }},
    {"cond",
     [] {
         static pthread_cond_t cond;
         pthread_cond_init(&cond, nullptr);
     }},
    {"rwlock",
     [] {
         static pthread_rwlock_t lock;
         pthread_rwlock_init(&lock, nullptr);
     }},
    {"sem",
     [] {
         static sem_t sem;
         sem_init(&sem, 0, 1);
     }},
    {"barrier",
     [] {
         static pthread_barrier_t barrier;
         // The count is 1 because pthread_barrier_init refuses 0 with EINVAL, and then there would
         // be no object to leak.
         pthread_barrier_init(&barrier, nullptr, 1);
     }},
    {"spin",
     [] {
         static pthread_spinlock_t lock;
         pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE);
     }},
};

TEST(CheckLeaks, ObjectsNeverDestroyedAreLeftOutOnlyWhenAsked) {
    for (const NeverDestroyed& row : kNeverDestroyed) {
        check::Options options = quietOptions(row.kind);
        const check::Result leaked = check::explore(options, row.body);
        EXPECT_EQ(leaked.failure, check::Failure::Leak) << row.kind << ": " << leaked.summary;
        EXPECT_NE(leaked.message.find("was never destroyed"), std::string::npos) << leaked.message;
        // The same body is run again with this one option changed, so the change from Leak to a
        // pass can have no other cause.
        options.objectLeaks = false;
        const check::Result passed = check::explore(options, row.body);
        EXPECT_TRUE(passed.passed()) << row.kind << ": " << passed.summary;
        const std::string tail = "; not checked: platform objects never destroyed";
        // Guards the subtraction below. The sizes are unsigned, so a summary shorter than the tail
        // would wrap round and make substr throw.
        ASSERT_GT(passed.summary.size(), tail.size());
        EXPECT_EQ(passed.summary.substr(passed.summary.size() - tail.size()), tail)
            << passed.summary;
    }
}

// Left out, they no longer hide the failure a program has; a thread never
// joined is a leak still.
TEST(CheckLeaks, WithObjectsLeftOutTheRealFailureShows) {
    check::Options options = quietOptions("objects left out");
    options.objectLeaks = false;
    const check::Result lost = check::explore(options, [] {
        static pthread_mutex_t unused;
        // Left undestroyed in every execution. With object leaks reported, the first execution
        // would fail on this mutex before the search reached the schedule that loses an increment.
        pthread_mutex_init(&unused, nullptr);
        lostIncrement(2);
    });
    EXPECT_EQ(lost.failure, check::Failure::Expectation) << lost.summary;
    const check::Result thread = check::explore(options, [] { start([](void*) { return 0; }); });
    EXPECT_EQ(thread.failure, check::Failure::Leak) << thread.summary;
    EXPECT_NE(thread.message.find("was neither joined nor released"), std::string::npos)
        << thread.message;
    // The note about what was not checked belongs to a pass, so a failure's summary has to be free
    // of it.
    EXPECT_EQ(thread.summary.find("not checked"), std::string::npos) << thread.summary;
}

TEST(CheckReplay, ATokenRunsTheFailingExecutionAlone) {
    auto body = [] {
        int value = 0;
        std::mutex mutex;
        std::thread other([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            value = 1;
        });
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Fails only when the other thread takes the mutex first, so the outcome depends on
            // the schedule and the token has a choice to record.
            check::expect(value == 0, "the other thread came first");
        }
        other.join();
    };
    const check::Result first = check::explore(quietOptions("replayed"), body);
    ASSERT_EQ(first.verdict, check::Verdict::Failed);
    // Makes the replay test mean something: if the first execution had failed already, a replay
    // that ignored its token would also stop after one execution.
    ASSERT_GT(first.executions, 1);
    setenv("ZYLO_CHECK_REPLAY", first.token.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    const check::Result replay = check::explore(quietOptions("replayed"), body);
    // Run while the variable is still set, so that the token is offered to a check with a
    // different name.
    const check::Result other = check::explore(quietOptions("another check"), body);
    unsetenv("ZYLO_CHECK_REPLAY");  // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(replay.executions, 1);
    EXPECT_EQ(replay.message, first.message);
    EXPECT_EQ(replay.token, first.token);
    EXPECT_EQ(other.executions, first.executions);  // a token of another check is no replay
}

TEST(CheckReplay, ABodyThatChangesBetweenExecutionsIsNotDeterministic) {
    static int executions;
    executions = 0;
    check::Options options = quietOptions("not deterministic");
    options.search = check::Search::Plain;
    const check::Result result = check::explore(options, [] {
        std::mutex shared;
        std::mutex extra;
        { const std::lock_guard<std::mutex> lock(shared); }  // mutex#1 in every execution
        std::thread other([&shared] { const std::lock_guard<std::mutex> lock(shared); });
        if (++executions > 1) {
            const std::lock_guard<std::mutex> lock(extra);
        }
        { const std::lock_guard<std::mutex> lock(shared); }
        other.join();
    });
    EXPECT_EQ(result.failure, check::Failure::NotDeterministic) << result.summary;
    EXPECT_NE(result.message.find("now main calls"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("before main calls"), std::string::npos) << result.message;
}

TEST(CheckInputs, ChooseTriesEveryValue) {
    static std::set<int> seen;
    seen.clear();
    const check::Result result = check::explore(
        quietOptions("choose"), [] { seen.insert(check::choose(3) * 10 + check::choose(2)); });
    EXPECT_EQ(result.verdict, check::Verdict::Complete);
    EXPECT_EQ(result.executions, 6);
    EXPECT_EQ(seen, (std::set<int>{0, 1, 10, 11, 20, 21}));
}

// The virtual clock: a fixed start, a timed-out wait reads a time past its
// deadline, a sleep moves the sleeper's view on by its length.
TEST(CheckModel, TimeIsVirtualAndConsistentWithTheChoices) {
    static std::set<int> results;
    results.clear();
    const check::Result result = check::explore(quietOptions("time"), [] {
        unsigned long start = 0;
        zylGetTime(&start);
        // The clock counts microseconds: 1700000000 s times 1000000. The product needs a 64-bit
        // unsigned long.
        check::expect(start == 1700000000UL * 1000000UL, "the clock starts at its fixed instant");
        void* signal = nullptr;
        zylSignalInit(&signal);
        // The local variable `start` hides the helper of that name, hence the `::` in the call.
        void* setter =
            start > 0 ? ::start([](void* s) { return zylSignalSet(s); }, signal) : nullptr;
        const int waited = zylSignalWait(signal, 250);
        results.insert(waited);
        unsigned long after = 0;
        zylGetTime(&after);
        // The wait is given in milliseconds and the clock in microseconds, so 250 becomes 250000.
        // The check is made on a timeout alone, since a wake by the setter may come at an earlier
        // time.
        if (waited == 1)
            check::expect(after >= start + 250000, "a timeout came before its deadline");
        zylSleep(2);
        unsigned long slept = 0;
        zylGetTime(&slept);
        // The sleep is given in seconds: 2 s is 2000000 on this clock. It is compared with
        // `after`, read just before the sleep, so that the time spent in the wait cannot hide a
        // sleep that was too short.
        check::expect(slept >= after + 2000000, "a sleep of 2 s took less");
        zylThreadJoin(setter, nullptr);
        zylSignalDeInit(signal);
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_EQ(results, (std::set<int>{0, 1}));  // both a wake and a timeout were explored
}

TEST(CheckModel, ProcessorsComeFromTheOptionsAndTheLogIsCaptured) {
    check::Options options = quietOptions("processors");
    options.processors = 0;
    const check::Result result = check::explore(options, [] {
        check::expect(zylNumberOfCores() == 1, "no processors did not give 1");
        // Depends on the line before it: asking for the number of cores is what logs this one
        // line.
        check::expect(check::logLines() == 1, "the library's line was not captured");
        check::expect(std::thread::hardware_concurrency() == 0, "the C++ runtime saw others");
    });
    EXPECT_TRUE(result.passed()) << result.report;
    // The trace shows the line with its priority as the platform's log tools
    // write it, a letter.
    const check::Result logged = check::explore(options, [] {
        zylNumberOfCores();
        // Fails on purpose, because the trace is read from a failure's report.
        check::expect(false, "to see the trace");
    });
    const size_t line = logged.report.find(" ZYL: ");
    ASSERT_NE(line, std::string::npos) << logged.report;
    // The two characters before the tag are read next, so the tag must not stand at the very
    // start, where the unsigned subtraction would wrap.
    ASSERT_GE(line, 2U);
    // The captured line appears in quotes, so the opening quote and the priority letter come
    // straight before the tag, as in "I ZYL: and so on.
    EXPECT_EQ(logged.report.substr(line - 2, 2), "\"I") << logged.report;
    options.processors = 6;
    const check::Result six =
        check::explore(options, [] { check::expect(zylNumberOfCores() == 6, "not 6"); });
    EXPECT_TRUE(six.passed()) << six.report;
}

TEST(CheckModel, ThreadsEndByReturnOrExitAndGiveTheirCodes) {
    const check::Result result = check::explore(quietOptions("threads"), [] {
        void* returns = start([](void*) { return 7; });
        // The return type is spelled out because the lambda has no return statement: it would be
        // deduced as void and would not fit the thread entry type.
        void* exits = start([](void*) -> int { zylThreadExit(3); });
        int code = 0;
        zylThreadJoin(returns, &code);
        check::expect(code == 7, "the routine's result was lost");
        // `code` still holds 7 from the first join, so reading 3 afterwards shows that this join
        // wrote its own thread's code.
        zylThreadJoin(exits, &code);
        check::expect(code == 3, "the exit code was lost");
        pthread_t self = pthread_self();
        check::expect(zylThreadGetHandle() == reinterpret_cast<void*>(self), "self differs");
    });
    EXPECT_TRUE(result.passed()) << result.report;
}

TEST(CheckTrace, ShowsTheUsersCallsWithNamesAndFoldsThePlatformCalls) {
    const check::Result result = check::explore(quietOptions("trace"), [] {
        void* done = nullptr;
        zylSignalInit(&done);
        check::label(done, "done");
        const int waited = zylSignalWait(done, 100);
        // Fails on purpose to get a report. Nobody sets the signal, so the wait can only time out
        // and return 1.
        check::expect(waited == 0, "nobody sets done");
    });
    ASSERT_EQ(result.failure, check::Failure::Expectation);
    EXPECT_NE(result.report.find("zylSignalWait(done, 100)"), std::string::npos) << result.report;
    EXPECT_NE(result.report.find("returns 1"), std::string::npos) << result.report;
    EXPECT_NE(result.report.find("times out"), std::string::npos) << result.report;
    // By default a library call stands for the platform calls it makes inside, so the mutex work
    // of the wait must not show. The second run below turns platformCalls on and expects the same
    // work under the label's name.
    EXPECT_EQ(result.report.find("pthread_mutex_lock"), std::string::npos) << result.report;
    check::Options all = quietOptions("trace");
    all.platformCalls = true;
    const check::Result unfolded = check::explore(all, [] {
        void* done = nullptr;
        zylSignalInit(&done);
        check::label(done, "done");
        check::expect(zylSignalWait(done, 100) == 0, "nobody sets done");
    });
    EXPECT_NE(unfolded.report.find("pthread_mutex_lock(done.mutex)"), std::string::npos)
        << unfolded.report;
}

// The report's trace lines, from the heading to the token.
std::vector<std::string> traceLines(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream text(report);
    bool inTrace = false;
    for (std::string line; std::getline(text, line);) {
        // The order of the three checks matters. The token line ends the loop before it can be
        // added, and the heading is recognised after the push, so neither of them is among the
        // lines returned.
        if (line.rfind("token: ", 0) == 0) break;
        if (inTrace) lines.push_back(line);
        if (line.find(" step ") != std::string::npos && line.find(" outcome") != std::string::npos)
            inTrace = true;
    }
    return lines;
}

// The trace's lines that hold `part`, and `also`.
size_t linesWith(const std::string& report, const std::string& part,
                 const std::string& also = std::string()) {
    size_t count = 0;
    for (const std::string& line : traceLines(report)) {
        // Both parts have to be in the same line, in any order. A report with one part in one line
        // and the other in the next counts as none.
        const bool holds =
            line.find(part) != std::string::npos && line.find(also) != std::string::npos;
        count += holds ? 1U : 0U;
    }
    return count;
}

struct Fold {
    const char* name;
    void (*body)();
    const char* call;   // the call the lines are of
    // A folded run counts as one line here. Five calls of which three are folded make 3 lines,
    // with `folded` at 1.
    size_t lines;       // the trace's lines of it
    size_t folded;      // those that stand for a run
    // Null when no single run is to be checked, either because nothing folds or because more than
    // one run does; `outcome` is then null too.
    const char* range;  // a folded run's steps and outcome, when it is one
    const char* outcome;
};

void PrintTo(const Fold& fold, std::ostream* out) {
    *out << fold.name;
}

const Fold kFolds[] = {
    {"a spin past the call bound",
     [] {
         for (;;)
             sched_yield();
     },
     "sched_yield", 1, 1, "1-50", "yields (50 times)"},
    {"two in a row stay two",
     [] {
         // Two equal lines stay as they are, while the rows with three in a row expect a fold.
         sched_yield();
         sched_yield();
         check::expect(false, "after two yields");
     },
     "sched_yield", 2, 0, nullptr, nullptr},
    {"another object ends the run",
     [] {
         sem_t first;
         sem_t second;
         sem_init(&first, 0, 0);
         sem_init(&second, 0, 0);
         // The object is part of what a line shows, so six tries make two runs of three and not
         // one of six. Both semaphores start at 0, and a try on an empty semaphore returns at
         // once, so no thread blocks.
         for (sem_t* sem : {&first, &first, &first, &second, &second, &second})
             sem_trywait(sem);
         check::expect(false, "after the tries");
     },
     "sem_trywait", 2, 2, nullptr, nullptr},
    // Taken twice, then refused three times.
    {"another result ends the run",
     [] {
         sem_t sem;
         sem_init(&sem, 0, 2);
         // The initialisation is step 1. The tries at steps 2 and 3 take the value from 2 to 0 and
         // keep their own lines; those at steps 4 to 6 are refused alike and fold into one. That
         // makes three lines, one of them folded.
         for (int i = 0; i < 5; ++i)
             sem_trywait(&sem);
         check::expect(false, "after the tries");
     },
     "sem_trywait", 3, 1, "4-6", "EAGAIN: its value is 0 (3 times)"},
    // A yield lets the other thread run, so each one's yields are apart;
    // the two threads' turns come twice alike, and stay two.
    {"another thread's line between",
     [] {
         std::thread other([] {
             for (int i = 0; i < 3; ++i)
                 sched_yield();
         });
         for (int i = 0; i < 2; ++i)
             sched_yield();
         other.join();
         check::expect(false, "after the yields");
     },
     "sched_yield", 5, 0, nullptr, nullptr},
};

class CheckFold : public ::testing::TestWithParam<Fold> {};

TEST_P(CheckFold, FoldsOnlyLinesThatDifferInTheirStepsAlone) {
    const Fold& fold = GetParam();
    check::Options options = quietOptions(fold.name);
    // The first row depends on this number: its loop ends at the call bound, so the expected range
    // is 1-50 and the count 50 times.
    options.callsPerThread = 50;
    const check::Result result = check::explore(options, fold.body);
    ASSERT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    // The two spaces in front tie the match to the start of the call column, so the name is not
    // counted where it appears inside other text.
    EXPECT_EQ(linesWith(result.report, std::string("  ") + fold.call), fold.lines) << result.report;
    EXPECT_EQ(linesWith(result.report, " times)"), fold.folded) << result.report;
    if (fold.range != nullptr) {
        // The spaces on both sides keep the range whole, so that 4-6 is not found inside a longer
        // one such as 14-60.
        EXPECT_EQ(linesWith(result.report, std::string("  ") + fold.range + "  ", fold.outcome), 1U)
            << result.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, CheckFold, ::testing::ValuesIn(kFolds),
                         [](const ::testing::TestParamInfo<Fold>& fold) {
                             std::string name;
                             for (const char* c = fold.param.name; *c != '\0'; ++c) {
                                 // Drops everything but letters and digits, since one of the names
                                 // has an apostrophe. The cast is needed because isalnum is
                                 // undefined for a negative char.
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

// The trace's lines as the checks of a run read them: a switch or a
// heading as it is but for a heading's steps, a line in columns without its
// step column.
std::vector<std::string> withoutSteps(const std::vector<std::string>& lines) {
    std::vector<std::string> stripped;
    for (const std::string& line : lines) {
        const size_t steps = line.find("*** steps ");
        if (steps != std::string::npos) {
            stripped.push_back(line.substr(0, steps) + line.substr(line.find(':', steps)));
        } else if (line.find("---") != std::string::npos || line.find("!!!") != std::string::npos) {
            stripped.push_back(line);
        } else {
            const size_t time = line.find(" s  ");
            stripped.push_back(time == std::string::npos ? line : line.substr(time));
        }
    }
    return stripped;
}

// Whether some round of up to eight trace lines comes three times in a row,
// the steps aside: what folding leaves in no trace.
bool repeatsARound(const std::string& report) {
    const std::vector<std::string> lines = withoutSteps(traceLines(report));
    for (size_t length = 1; length <= 8; ++length) {
        for (size_t first = 0; first + 3 * length <= lines.size(); ++first) {
            bool alike = true;
            for (size_t i = first; alike && i < first + 2 * length; ++i)
                alike = lines[i] == lines[i + length];
            if (alike) return true;
        }
    }
    return false;
}

// Lines that come again and again in rounds of a few calls (a poll, threads
// handing the turn to each other) are one heading, with the rounds' steps
// and count, over the first round's lines.
struct Round {
    const char* name;
    void (*body)();
    const char* heading;  // the folded run's heading, or null for none
    size_t lines;         // the trace's lines in all
};

void PrintTo(const Round& round, std::ostream* out) {
    *out << round.name;
}

// A mutex main holds and never unlocks, for the pollers below.
pthread_mutex_t gHeld = PTHREAD_MUTEX_INITIALIZER;
sem_t gEmpty;

// Runs `poll` on a thread while main holds gHeld and waits for it.
void whileHeld(void* (*poll)(void*)) {
    pthread_mutex_lock(&gHeld);
    sem_init(&gEmpty, 0, 0);
    pthread_t poller;
    pthread_create(&poller, nullptr, poll, nullptr);
    pthread_join(poller, nullptr);
}

const Round kRounds[] = {
    {"a poll of two calls",
     [] {
         whileHeld([](void*) -> void* {
             for (;;) {
                 pthread_mutex_trylock(&gHeld);
                 sem_trywait(&gEmpty);
             }
         });
     },
     "        *** steps 5-54: the 2 lines below, 25 times", 8},
    {"a cycle of three calls",
     [] {
         whileHeld([](void*) -> void* {
             for (;;) {
                 pthread_mutex_trylock(&gHeld);
                 sem_trywait(&gEmpty);
                 sched_yield();
             }
         });
     },
     "        *** steps 5-52: the 3 lines below, 16 times", 11},
    // Three tries a round, the first after the yield: the round begins
    // where the run does.
    {"a yield between two tries",
     [] {
         whileHeld([](void*) -> void* {
             for (;;) {
                 if (pthread_mutex_trylock(&gHeld) == 0) break;
                 sched_yield();
                 if (pthread_mutex_trylock(&gHeld) == 0) break;
             }
             return nullptr;
         });
     },
     "        *** steps 5-52: the 3 lines below, 16 times", 11},
    {"two threads handing the turn to each other",
     [] {
         std::thread other([] {
             for (;;)
                 sched_yield();
         });
         for (;;)
             sched_yield();
     },
     "        *** steps 2-99: the 4 lines below, 49 times", 7},
    {"a poller beside a thread that yields",
     [] {
         pthread_mutex_lock(&gHeld);
         std::thread poller([] {
             while (pthread_mutex_trylock(&gHeld) != 0)
                 sched_yield();
         });
         for (;;)
             sched_yield();
     },
     "        *** steps 4-78: the 5 lines below, 25 times", 11},
    // Folded within the round too.
    {"three alike lines in a round",
     [] {
         whileHeld([](void*) -> void* {
             for (;;) {
                 for (int i = 0; i < 3; ++i)
                     pthread_mutex_trylock(&gHeld);
                 sched_yield();
             }
         });
     },
     "        *** steps 5-52: the 2 lines below, 12 times", 10},
    {"two rounds stay two",
     [] {
         pthread_mutex_lock(&gHeld);
         for (int i = 0; i < 2; ++i) {
             pthread_mutex_trylock(&gHeld);
             sched_yield();
         }
         check::expect(false, "after two rounds");
     },
     nullptr, 6},
};

class CheckRound : public ::testing::TestWithParam<Round> {};

TEST_P(CheckRound, FoldsARoundThatComesThreeTimesOrMore) {
    const Round& round = GetParam();
    check::Options options = quietOptions(round.name);
    options.callsPerThread = 50;
    const check::Result result = check::explore(options, round.body);
    ASSERT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    const std::vector<std::string> lines = traceLines(result.report);
    size_t headings = 0;
    for (const std::string& line : lines) {
        if (line.find("*** ") == std::string::npos) continue;
        ++headings;
        EXPECT_EQ(line, round.heading != nullptr ? round.heading : "") << result.report;
    }
    EXPECT_EQ(headings, round.heading != nullptr ? 1U : 0U) << result.report;
    EXPECT_EQ(lines.size(), round.lines) << result.report;
    EXPECT_FALSE(repeatsARound(result.report)) << result.report;
}

INSTANTIATE_TEST_SUITE_P(Rounds, CheckRound, ::testing::ValuesIn(kRounds),
                         [](const ::testing::TestParamInfo<Round>& round) {
                             std::string name;
                             for (const char* c = round.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

// A step the failure's message names keeps a line of its own: the run of
// yields before it is folded, and it is not.
TEST(CheckTrace, KeepsTheStepAMessageNamesOnALineOfItsOwn) {
    check::Options options = quietOptions("named step");
    options.stallSeconds = 0.5;
    const check::Result result = check::explore(options, [] {
        // The yields are steps 1 to 5, and the pipe calls are outside the model, so step 5 is the
        // last one before the stall. The message names it, which leaves 1 to 4 to fold: two lines
        // instead of one.
        for (int i = 0; i < 5; ++i)
            sched_yield();
        int ends[2];
        if (pipe(ends) != 0) return;
        char byte = 0;
        static_cast<void>(read(ends[0], &byte, 1));
    });
    ASSERT_EQ(result.failure, check::Failure::Stalled) << result.report;
    EXPECT_NE(result.message.find("since step 5, sched_yield"), std::string::npos)
        << result.message;
    EXPECT_EQ(linesWith(result.report, "  sched_yield  "), 2U) << result.report;
    EXPECT_EQ(linesWith(result.report, "  1-4  ", "yields (4 times)"), 1U) << result.report;
    EXPECT_EQ(linesWith(result.report, "      5  ", "yields"), 1U) << result.report;
}

// A step the message names ends the run of rounds before it, and keeps a
// line of its own: a round of a try and a yield, five times, then a read
// that blocks outside the model since the fifth yield.
TEST(CheckTrace, KeepsTheStepAMessageNamesOutOfARound) {
    check::Options options = quietOptions("named step after rounds");
    options.stallSeconds = 0.5;
    const check::Result result = check::explore(options, [] {
        pthread_mutex_lock(&gHeld);
        for (int i = 0; i < 5; ++i) {
            pthread_mutex_trylock(&gHeld);
            sched_yield();
        }
        int ends[2];
        if (pipe(ends) != 0) return;
        char byte = 0;
        static_cast<void>(read(ends[0], &byte, 1));
    });
    ASSERT_EQ(result.failure, check::Failure::Stalled) << result.report;
    EXPECT_NE(result.message.find("since step 12, sched_yield"), std::string::npos)
        << result.message;
    EXPECT_EQ(linesWith(result.report, "        *** steps 3-10: the 2 lines below, 4 times"), 1U)
        << result.report;
    EXPECT_EQ(linesWith(result.report, "     11  ", "pthread_mutex_trylock"), 1U) << result.report;
    EXPECT_EQ(linesWith(result.report, "     12  ", "yields"), 1U) << result.report;
    EXPECT_EQ(traceLines(result.report).size(), 7U) << result.report;
}

// A step the message names inside a library call is shown, though the
// library call's platform calls are folded: a thread uses a signal's mutex
// after main destroyed it in zylSignalDeInit. Every line's outcome starts in
// one column, however long a call is.
TEST(CheckTrace, ShowsANamedStepInsideALibraryCallAndAlignsTheOutcomes) {
    const check::Result result = check::explore(quietOptions("named inside"), [] {
        void* done = nullptr;
        zylSignalInit(&done);
        check::label(done, "a signal with a name longer than the call column");
        void* setter = start(
            [](void* signal) {
                zylSignalSet(signal);
                return 0;
            },
            done);
        // Destroys the signal before the join, so in some schedules the setter is still to use it.
        // The search has to find one in which the setter's call meets the destroyed mutex.
        zylSignalDeInit(done);
        zylThreadJoin(setter, nullptr);
    });
    ASSERT_EQ(result.failure, check::Failure::Misuse) << result.report;
    const size_t at = result.message.find("destroyed at step ");
    ASSERT_NE(at, std::string::npos) << result.message;
    // Cuts the step number out of the message: 18 is the length of "destroyed at step ", and the
    // number runs up to the next space. It is read and not written down, since it depends on the
    // schedule that fails.
    const std::string step =
        result.message.substr(at + 18, result.message.find(' ', at + 18) - at - 18);
    EXPECT_EQ(linesWith(result.report, " " + step + "  ", "pthread_mutex_destroy"), 1U)
        << result.report;
    // Holds npos until the first line with a returned value sets the column; the later ones are
    // compared with that. No fixed column is assumed, so the layout may change as long as the
    // lines agree.
    size_t column = std::string::npos;
    for (const std::string& line : traceLines(result.report)) {
        const size_t outcome = line.find("  returns ");
        if (outcome == std::string::npos || line.find("---") != std::string::npos) continue;
        if (column == std::string::npos) column = outcome;
        EXPECT_EQ(outcome, column) << result.report;
    }
}

// An object made by its static initializer shows it on its first use's
// line, not on one of its own.
TEST(CheckTrace, FoldsAStaticInitializerIntoTheFirstUse) {
    struct Row {
        const char* name;
        void (*body)();
        const char* call;
        const char* outcome;
    };
    const Row rows[] = {
        {"mutex",
         [] {
             // No init call is made, so the lock below is the first the checker sees of this mutex
             // and its line has to carry the note. The unlock's line must not repeat it.
             static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
             pthread_mutex_lock(&mutex);
             pthread_mutex_unlock(&mutex);
             check::expect(false, "after the lock");
         },
         "pthread_mutex_lock(mutex#1)", "acquired (made by its static initializer)"},
        {"once",
         [] {
             static pthread_once_t once = PTHREAD_ONCE_INIT;
             pthread_once(&once, [] {});
             check::expect(false, "after the routine");
         },
         "pthread_once(once#1)", "runs the routine (made by its static initializer)"},
    };
    for (const Row& row : rows) {
        const check::Result result = check::explore(quietOptions(row.name), row.body);
        ASSERT_EQ(result.failure, check::Failure::Expectation) << result.report;
        EXPECT_EQ(linesWith(result.report, row.call, row.outcome), 1U) << result.report;
        // Searched without naming the call: the note has to appear once in the whole trace, so
        // neither a line of its own nor a later use may show it as well.
        EXPECT_EQ(linesWith(result.report, "static initializer"), 1U) << result.report;
    }
}

}  // namespace
