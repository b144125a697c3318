// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the scenario files share: a scenario's threads started and joined
// through the library, checks with messages composed from their arguments,
// the tests that explore a scenario with zylo::check, and the comparison of
// the outcomes the plain and the reduced search reach.

#ifndef ZYLO_TESTS_INTERLEAVE_SCENARIO_H
#define ZYLO_TESTS_INTERLEAVE_SCENARIO_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "history.h"
#include "outcome.h"
#include "zylo_check.h"
#include "zylo_common.h"

namespace interleave {

// compose replaces each % of `pattern`, in order, with the next argument as
// a stream prints it.
inline void composeInto(std::string& text, const char* pattern) {
    text += pattern;
}

template <typename First, typename... Rest>
void composeInto(std::string& text, const char* pattern, const First& first, const Rest&... rest) {
    const char* mark = std::strchr(pattern, '%');
    if (mark == nullptr) {
        text += pattern;
        return;
    }
    text.append(pattern, mark);
    std::ostringstream stream;
    stream << first;
    text += stream.str();
    composeInto(text, mark + 1, rest...);
}

// check fails the execution unless `holds`, with `pattern` for message: each
// % in it stands for the next argument. The message is made only on a
// failure.
template <typename... Args>
void check(bool holds, const char* pattern, const Args&... args) {
    if (holds) return;
    std::string message;
    composeInto(message, pattern, args...);
    zylo::check::expect(false, message);
}

// The base of a scenario: setUp makes the objects, run(i) is the body of
// thread i, tearDown checks and frees once every thread has been joined.
class Scenario {
  public:
    Scenario() = default;
    virtual ~Scenario() = default;
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;
    Scenario(Scenario&&) = delete;
    Scenario& operator=(Scenario&&) = delete;

    virtual void setUp() {}
    virtual void run(int index) = 0;
    virtual void tearDown() {}

    // The index of the calling scenario thread, and its name.
    static int self();
    const std::string& nameOf(int index) const {
        return names_[static_cast<size_t>(index)];
    }

    // Runs the scenario once: setUp on the body's thread, one thread per name
    // started with zylThreadCreate and joined with zylThreadJoin, tearDown,
    // and the execution's outcome closed.
    void runWith(const std::vector<std::string>& names);

  private:
    std::vector<std::string> names_;
};

namespace detail {

struct Start {
    Scenario* scenario;
    int index;
};

inline thread_local int selfIndex = -1;

inline int threadEntry(void* raw) {
    const auto* start = static_cast<const Start*>(raw);
    selfIndex = start->index;
    start->scenario->run(start->index);
    return 0;
}

}  // namespace detail

inline int Scenario::self() {
    return detail::selfIndex;
}

inline void Scenario::runWith(const std::vector<std::string>& names) {
    names_ = names;
    outcome::lines.clear();  // what an execution left unfinished saw
    setUp();
    std::vector<detail::Start> starts;
    for (size_t i = 0; i < names.size(); ++i)
        starts.push_back(detail::Start{this, static_cast<int>(i)});
    std::vector<void*> threads(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        check(zylThreadCreate(detail::threadEntry, &starts[i], &threads[i]) == 0,
              "zylThreadCreate failed");
        zylo::check::label(threads[i], names[i]);
    }
    for (void* thread : threads)
        check(zylThreadJoin(thread, nullptr) == 0, "zylThreadJoin failed");
    tearDown();
    closeOutcome();
}

// The options of a scenario: its name (the test's), a preemption bound (none:
// the reduced search explores every scenario completely), no budget.
inline zylo::check::Options scenarioOptions(int preemptions = zylo::check::kUnbounded) {
    zylo::check::Options options;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr) options.name = std::string(test->test_suite_name()) + "." + test->name();
    options.maxSeconds = 0;
    options.preemptions = preemptions;
    return options;
}

template <typename ScenarioType>
zylo::check::Result exploreScenario(const std::vector<std::string>& names,
                                    const zylo::check::Options& options) {
    zylo::check::Result result = zylo::check::explore(options, [&names] {
        ScenarioType scenario;
        scenario.runWith(names);
    });
    ::testing::Test::RecordProperty("executions", std::to_string(result.executions));
    return result;
}

// Explores the scenario; passes when every execution within the options'
// bounds passed.
template <typename ScenarioType>
void expectEveryExecutionPasses(const std::vector<std::string>& names,
                                const zylo::check::Options& options = scenarioOptions()) {
    const zylo::check::Result result = exploreScenario<ScenarioType>(names, options);
    EXPECT_TRUE(result.passed()) << result.summary << "\n" << result.report;
#ifdef ZYLO_LIBRARY_BUILT_FOR_CHECK
    // The library's records were seen: the scenarios run on its copy built
    // for the check, not on the shipped one.
    EXPECT_EQ(result.notSeen.find("plain data"), std::string::npos) << result.summary;
#endif
}

// Explores the scenario, which some execution must fail with `failure` and a
// message that contains `expected`: for scenarios that show what a contract
// rules out.
template <typename ScenarioType>
void expectSomeExecutionFails(const std::vector<std::string>& names, zylo::check::Failure failure,
                              const char* expected) {
    const zylo::check::Result result = exploreScenario<ScenarioType>(names, scenarioOptions());
    EXPECT_EQ(result.verdict, zylo::check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, failure) << result.report;
    EXPECT_NE(result.message.find(expected), std::string::npos) << result.report;
}

// A scenario whose outcomes the plain and the reduced search must agree on:
// its name, its threads, how to explore it, the largest preemption bound at
// which the plain search is cheap on it (kUnbounded: every bound), and the
// spurious wake-ups of both searches.
struct Compared {
    const char* name;
    std::initializer_list<const char*> threads;  // their names
    zylo::check::Result (*explore)(const std::vector<std::string>&, const zylo::check::Options&);
    int plainBound;
    int spuriousWakeups;
};

inline void PrintTo(const Compared& compared, std::ostream* stream) {
    *stream << compared.name;
}

// The comparison, one test for every scenario file's table (see
// outcomes.cpp).
class SearchOutcomes : public ::testing::TestWithParam<Compared> {
  public:
    static std::string nameOf(const ::testing::TestParamInfo<Compared>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
        }
        return name;
    }
};

}  // namespace interleave

#endif  // ZYLO_TESTS_INTERLEAVE_SCENARIO_H
