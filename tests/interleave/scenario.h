// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the scenario files share: a plan for a scenario type, and the test
// that explores it.

#ifndef ZYLO_TESTS_INTERLEAVE_SCENARIO_H
#define ZYLO_TESTS_INTERLEAVE_SCENARIO_H

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checker.h"
#include "history.h"

namespace interleave {

template <typename ScenarioType>
Plan planOf(std::vector<std::string> threads, Bounds bounds = Bounds{}) {
    Plan plan;
    plan.threads = std::move(threads);
    plan.bounds = bounds;
    plan.make = [] { return std::unique_ptr<Scenario>(new ScenarioType); };
    return plan;
}

// Prints how many executions an exploration made, and records it with the
// test's result.
inline void reportExplored(const Outcome& outcome, const std::string& rest) {
    std::ostringstream line;
    line << "[ explored ] " << outcome.executions << " executions in " << std::fixed
         << std::setprecision(2) << outcome.seconds << " s" << rest << "\n";
    static_cast<void>(std::fputs(line.str().c_str(), stdout));
    ::testing::Test::RecordProperty("executions", std::to_string(outcome.executions));
}

// Explores the plan; passes when no execution failed, and says how many
// executions that took.
inline void expectEveryExecutionPasses(const Plan& plan) {
    const Outcome outcome = explore(plan);
    const std::string preemptions = plan.bounds.preemptions == kUnbounded
                                        ? std::string("unbounded")
                                        : std::to_string(plan.bounds.preemptions);
    reportExplored(outcome, "; preemptions " + preemptions + ", spurious wake-ups " +
                                std::to_string(plan.bounds.spuriousWakes));
    EXPECT_FALSE(outcome.failed) << outcome.report;
}

// Explores the plan, which some execution must fail with a report that
// contains `expected`: for scenarios that show what a contract rules out.
inline void expectSomeExecutionFails(const Plan& plan, const char* expected) {
    const Outcome outcome = explore(plan);
    reportExplored(outcome, ", up to the first that failed");
    EXPECT_TRUE(outcome.failed);
    EXPECT_NE(outcome.report.find(expected), std::string::npos) << outcome.report;
}

}  // namespace interleave

#endif  // ZYLO_TESTS_INTERLEAVE_SCENARIO_H
