// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checks of the examples built for the check: settings published through
// an atomic flag (published_flag.h), a configuration built on first use
// (lazy_init.h), a pipeline of promises and futures (pipeline.h), a
// lock-free stack of reused buffers (lock_free_stack.h), and three whose bugs
// show only in the outcomes of weak memory: a sequence lock (seqlock.h),
// Peterson's lock (peterson.h) and a reference count (ref_count.h). Each
// passes as written, and each planted bug must fail, with the kind of
// failure it causes and the telling part of its message.

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "lazy_init.h"
#include "lock_free_stack.h"
#include "peterson.h"
#include "pipeline.h"
#include "published_flag.h"
#include "ref_count.h"
#include "seqlock.h"
#include "zylo_check.h"
#include "zylo_check_gtest.h"

namespace {

namespace check = zylo::check;

// The examples' options: the defaults, every interleaving, with a budget of
// executions far above what these bodies need and none of time, so that a
// verdict does not depend on the machine's load.
check::Options optionsFor(const char* name) {
    check::Options options;
    options.name = name;
    options.maxExecutions = 10000;
    options.maxSeconds = 0;
    return options;
}

struct Example {
    const char* name;
    void (*body)();
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Example& entry, std::ostream* out) {
    *out << entry.name;
}

constexpr Example kCorrect[] = {
    {"published flag", [] { published_flag::workerPublishesSettings(published_flag::Bug::None); }},
    {"lazy init", [] { lazy_init::twoThreadsGetTheConfig(lazy_init::Bug::None); }},
    {"pipeline", [] { pipeline::twoStages(pipeline::Bug::None); }},
    {"lock-free stack", [] { lock_free_stack::takeAndGiveBack(lock_free_stack::Bug::None); }},
    {"flag published through fences",
     [] { published_flag::workerPublishesThroughFences(published_flag::Bug::None); }},
    {"seqlock", [] { seqlock::readerBesideWriter(seqlock::Bug::None); }},
    {"Peterson lock", [] { peterson::twoThreadsCount(peterson::Bug::None); }},
    {"reference count", [] { ref_count::twoHolders(ref_count::Bug::None); }},
};

class CorrectExample : public ::testing::TestWithParam<Example> {};

TEST_P(CorrectExample, Passes) {
    const Example& example = GetParam();
    ZYLO_EXPECT_PASS(optionsFor(example.name), example.body);
}

// The cheaper model passes them too, in as many executions or fewer: its
// summary lines, beside those above, show what the weak outcomes cost.
TEST_P(CorrectExample, PassesUnderSequentialConsistency) {
    const Example& example = GetParam();
    const std::string name = std::string(example.name) + ", sequentially consistent";
    check::Options options = optionsFor(name.c_str());
    options.memory = check::MemoryModel::Sequential;
    ZYLO_EXPECT_PASS(options, example.body);
}

// A planted bug, the failure it causes and the parts its message must have
// (up to three; the rest left null).
struct Planted {
    const char* name;
    void (*body)();
    check::Failure failure;
    const char* message[3];
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Planted& entry, std::ostream* out) {
    *out << entry.name;
}

constexpr Planted kPlanted[] = {
    // Both accesses are named: the worker's write and the main thread's read.
    // Of which field: g++ reads the width first, clang the height.
    {"published flag, relaxed store",
     [] { published_flag::workerPublishesSettings(published_flag::Bug::RelaxedStore); },
     check::Failure::DataRace,
     {"data race on settings.", "worker wrote", "main reads"}},
    // Not a race: the pointer is atomic; the second build is what is wrong.
    // The main thread spins on a flag that no thread is left to set.
    {"published flag, never set",
     [] { published_flag::workerPublishesSettings(published_flag::Bug::NeverSet); },
     check::Failure::Livelock,
     {"main reads ready again and again"}},
    {"lazy init, no second look",
     [] { lazy_init::twoThreadsGetTheConfig(lazy_init::Bug::NoSecondLook); },
     check::Failure::Expectation,
     {"built twice"}},
    {"pipeline, counted after the set",
     [] { pipeline::twoStages(pipeline::Bug::CountedAfterSet); },
     check::Failure::DataRace,
     {"data race on requestsParsed", "parse wrote", "double reads"}},
    {"pipeline, set twice",
     [] { pipeline::twoStages(pipeline::Bug::SetTwice); },
     check::Failure::Exception,
     // The exception's text is the C++ runtime's own.
     {"parse ends with an exception"}},
    {"lock-free stack, untagged",
     [] { lock_free_stack::takeAndGiveBack(lock_free_stack::Bug::Untagged); },
     check::Failure::Expectation,
     {"two places at once"}},
    {"flag published through fences, no release fence",
     [] { published_flag::workerPublishesThroughFences(published_flag::Bug::NoReleaseFence); },
     check::Failure::DataRace,
     {"data race on settings.", "worker wrote", "main reads"}},
    {"flag published through fences, no acquire fence",
     [] { published_flag::workerPublishesThroughFences(published_flag::Bug::NoAcquireFence); },
     check::Failure::DataRace,
     {"data race on settings.", "worker wrote", "main reads"}},
    // The reader takes a new x beside the old y: only a weak outcome.
    {"seqlock, no fences",
     [] { seqlock::readerBesideWriter(seqlock::Bug::NoFences); },
     check::Failure::Expectation,
     {"a torn position was taken"}},
    // Both threads go in, each past the other's flag read as still clear.
    {"Peterson lock, acquire and release",
     [] { peterson::twoThreadsCount(peterson::Bug::AcquireRelease); },
     check::Failure::DataRace,
     {"data race on visits"}},
    // The delete is a write of the whole buffer, unordered with the other
    // holder's read of its size.
    {"reference count, no acquire fence",
     [] { ref_count::twoHolders(ref_count::Bug::NoAcquireFence); },
     check::Failure::DataRace,
     {"data race on buffer", "frees"}},
    {"reference count, relaxed drop",
     [] { ref_count::twoHolders(ref_count::Bug::RelaxedDrop); },
     check::Failure::DataRace,
     {"data race on buffer", "frees"}},
};

class PlantedBug : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedBug, IsReported) {
    const Planted& planted = GetParam();
    const check::Result result = check::explore(optionsFor(planted.name), planted.body);
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, planted.failure) << result.report;
    for (const char* part : planted.message) {
        if (part == nullptr) continue;
        EXPECT_NE(result.message.find(part), std::string::npos) << part << "\n" << result.report;
    }
}

// A test's name from a check's: its letters and digits.
template <typename Param>
std::string testName(const ::testing::TestParamInfo<Param>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, CorrectExample, ::testing::ValuesIn(kCorrect),
                         testName<Example>);
INSTANTIATE_TEST_SUITE_P(Examples, PlantedBug, ::testing::ValuesIn(kPlanted), testName<Planted>);

}  // namespace
