// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// zylo_check_gtest.h - a check as one GoogleTest assertion.
//
// explore prints its summary line, and a failure's report, by itself; a test
// that also streams the report into its assertion shows a failure twice.
// The assertions here run explore quietly and say everything once: a pass
// prints its summary line to standard output, so the test's output still
// tells what was explored; a failure gives GoogleTest the summary line and
// the report, which it prints with the assertion's file and line.
//
//   TEST(Queue, EveryItemIsTakenOnce) {
//       zylo::check::Options options;
//       options.name = "queue";
//       ZYLO_EXPECT_PASS(options, [] { producerAndTwoConsumers(); });
//   }
//
// Header-only: it adds nothing to libzylo_check, and needs GoogleTest only in
// the test programs that include it. Include it after <gtest/gtest.h> or
// instead of it.

#ifndef ZYLO_CHECK_GTEST_H
#define ZYLO_CHECK_GTEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "zylo_check.h"

namespace zylo {
namespace check {

// passes explores `body` with `options`, but with Options::print false, and
// returns the verdict as a GoogleTest assertion result. On a pass it prints
// the summary line (Result::summary) to standard output, once, with the
// report under it where there is one (the trace of a replayed execution that
// passed), and returns success; otherwise it returns failure, whose message
// is the summary line followed by the report (Result::report: the property
// that failed, the trace, the token and the replay command; empty when the
// budget ran out). Nothing else is printed.
// A pass is what Result::passed() says: a complete exploration, one complete
// within the bounds, or the random search's sampled pass.
//
// Use it as EXPECT_TRUE(passes(options, body)) with a named body, or through
// ZYLO_EXPECT_PASS and ZYLO_ASSERT_PASS below, which take the body as
// written, commas and all, and leave the expression out of the message.
inline ::testing::AssertionResult passes(const Options& options,
                                         const std::function<void()>& body) {
    Options quiet = options;
    quiet.print = false;
    const Result result = explore(quiet, body);
    if (!result.passed()) {
        return ::testing::AssertionFailure() << result.summary << '\n' << result.report;
    }
    static_cast<void>(std::fputs((result.summary + "\n" + result.report).c_str(), stdout));
    static_cast<void>(std::fflush(stdout));
    return ::testing::AssertionSuccess();
}

}  // namespace check
}  // namespace zylo

// ZYLO_EXPECT_PASS(options, body...) fails the test, and goes on, unless the
// exploration passes; ZYLO_ASSERT_PASS also returns from the test function
// (which must return void), as GoogleTest's ASSERT_ macros do. The body may
// contain commas outside parentheses (a lambda declaring `int a = 0, b = 0;`),
// hence the variadic parameter. Both print what passes() prints, and take
// `<< more` to add text to a failure's message. The switch keeps an `else`
// that follows the macro bound to the caller's `if`.
#define ZYLO_EXPECT_PASS(options, ...) ZYLO_CHECK_PASS_(ADD_FAILURE, options, __VA_ARGS__)
#define ZYLO_ASSERT_PASS(options, ...) ZYLO_CHECK_PASS_(GTEST_FAIL, options, __VA_ARGS__)

// Both, with the GoogleTest macro that reports the failure (GTEST_FAIL, which
// stays defined where a program sets GTEST_DONT_DEFINE_FAIL).
#define ZYLO_CHECK_PASS_(report, options, ...)                   \
    switch (0)                                                   \
    case 0:                                                      \
    default:                                                     \
        if (const ::testing::AssertionResult zylo_check_passed = \
                ::zylo::check::passes((options), __VA_ARGS__)) { \
        } else                                                   \
            report() << zylo_check_passed.message()

#endif  // ZYLO_CHECK_GTEST_H
