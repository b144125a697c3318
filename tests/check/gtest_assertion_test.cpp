// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The GoogleTest assertions of zylo_check_gtest.h: a pass prints its summary
// line once, a failure hands GoogleTest the summary and the report once and
// prints nothing itself, and the macros take a body with commas, report at
// the caller's line, end the test (the ASSERT form) and leave an `else` that
// follows them to the caller's `if`.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "zylo_check.h"
#include "zylo_check_gtest.h"

namespace {

namespace check = zylo::check;

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

check::Options optionsNamed(const char* name) {
    check::Options options;
    options.name = name;
    options.maxExecutions = 1000;
    options.maxSeconds = 0;
    return options;
}

// Two threads that take one mutex: a few executions, all passing.
void twoThreadsTakeOneMutex() {
    std::mutex mutex;
    int taken = 0;
    std::thread other([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        ++taken;
    });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++taken;
    }
    other.join();
    check::expect(taken == 2, "a turn was lost");
}

// The same, with the other thread's turn planted to be lost in the
// executions where it comes first.
void twoThreadsLoseATurn() {
    std::mutex mutex;
    int taken = 0;
    std::thread other([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        ++taken;
    });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        taken = 1;
    }
    other.join();
    check::expect(taken == 2, "a turn was lost");
}

TEST(CheckAssertion, APassPrintsItsSummaryLineOnceAndSucceeds) {
    ::testing::internal::CaptureStdout();
    const ::testing::AssertionResult passed =
        check::passes(optionsNamed("one mutex"), twoThreadsTakeOneMutex);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed) << passed.message();
    EXPECT_EQ(occurrences(printed, "zylo::check: one mutex: passed"), 1) << printed;
    EXPECT_EQ(occurrences(printed, "\n"), 1) << printed;
}

TEST(CheckAssertion, AFailureCarriesTheSummaryAndTheReportOnceAndPrintsNothing) {
    ::testing::internal::CaptureStdout();
    const ::testing::AssertionResult passed =
        check::passes(optionsNamed("lost turn"), twoThreadsLoseATurn);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string message = passed.message();
    EXPECT_FALSE(passed);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(message.rfind("zylo::check: lost turn: FAILED, expectation failed", 0), 0u)
        << message;
    for (const char* once :
         {"zylo::check: ", "!!! a turn was lost", "token: ", "ZYLO_CHECK_REPLAY="}) {
        EXPECT_EQ(occurrences(message, once), 1) << once << " in\n" << message;
    }
}

// A budget that runs out is no pass: the message is the summary line alone.
TEST(CheckAssertion, ABudgetThatRunsOutIsAFailureWithItsSummary) {
    check::Options options = optionsNamed("one execution allowed");
    options.maxExecutions = 1;
    const ::testing::AssertionResult passed = check::passes(options, twoThreadsTakeOneMutex);
    EXPECT_FALSE(passed);
    EXPECT_NE(std::string(passed.message()).find("one execution allowed: NOT PASSED"),
              std::string::npos)
        << passed.message();
}

TEST(CheckAssertion, ExpectPassTakesABodyWithCommasAndAddsToItsMessage) {
    EXPECT_NONFATAL_FAILURE(ZYLO_EXPECT_PASS(optionsNamed("commas"),
                                             [] {
                                                 // A comma outside parentheses, which a
                                                 // macro's plain parameter would split at.
                                                 // NOLINTNEXTLINE(readability-isolate-declaration)
                                                 int one = 1, two = 2;
                                                 check::expect(one == two, "one is not two");
                                             })
                                << "and a word of the caller's",
                            "!!! one is not two");
    EXPECT_NONFATAL_FAILURE(
        ZYLO_EXPECT_PASS(optionsNamed("words"), [] { check::expect(false, "planted"); })
            << "and a word of the caller's",
        "and a word of the caller's");
}

bool reachedAfterTheAssertion = false;

void assertThenGoOn() {
    ZYLO_ASSERT_PASS(optionsNamed("assert"), [] { check::expect(false, "planted"); });
    reachedAfterTheAssertion = true;
}

TEST(CheckAssertion, AssertPassEndsTheFunctionOnAFailure) {
    EXPECT_FATAL_FAILURE(assertThenGoOn(), "zylo::check: assert: FAILED");
    EXPECT_FALSE(reachedAfterTheAssertion);
}

TEST(CheckAssertion, AnElseAfterTheMacroBelongsToTheCallersIf) {
    bool elseRan = false;
    const bool never = std::string("a").empty();
    if (never)
        ZYLO_EXPECT_PASS(optionsNamed("never run"), [] {});
    else
        elseRan = true;
    EXPECT_TRUE(elseRan);
}

}  // namespace
