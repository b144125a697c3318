// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A two-stage pipeline on std::promise and std::future, and the body of its
// checks (instrumented_test.cpp). Built for the check: the futures' shared
// states are steps, and plain data handed along beside them is checked for
// races.
//
// The first stage parses a request and hands the number it found to the
// second stage through a promise, together with a count of the requests it
// parsed, in a plain variable the second stage reads once it has the value.
// The second stage doubles the number and hands the result to the main
// thread through a promise of its own. A promise's value, and everything its
// thread wrote before setting it, is there for the thread that gets it.

#ifndef ZYLO_EXAMPLES_CHECK_PIPELINE_H
#define ZYLO_EXAMPLES_CHECK_PIPELINE_H

#include <future>
#include <thread>

#include "zylo_check.h"

namespace pipeline {

namespace check = zylo::check;

enum class Bug {
    None,
    CountedAfterSet,  // the first stage counts the request after setting its promise
    SetTwice,         // the first stage sets its promise again, for a second request
};

struct Stages {
    std::promise<int> parsed;
    std::future<int> parsedValue = parsed.get_future();
    std::promise<int> doubled;
    int requestsParsed = 0;  // the first stage's; read by the second once it has the value
};

inline void parse(Stages& stages, Bug bug) {
    check::nameThread("parse");
    if (bug != Bug::CountedAfterSet) ++stages.requestsParsed;
    stages.parsed.set_value(21);
    if (bug == Bug::CountedAfterSet) ++stages.requestsParsed;
    if (bug == Bug::SetTwice) stages.parsed.set_value(22);
}

inline void twice(Stages& stages) {
    check::nameThread("double");
    const int value = stages.parsedValue.get();
    check::expect(stages.requestsParsed == 1, "the value came before its count");
    stages.doubled.set_value(2 * value);
}

inline void twoStages(Bug bug) {
    Stages stages;
    check::label(&stages.requestsParsed, "requestsParsed");
    std::future<int> result = stages.doubled.get_future();
    std::thread second([&stages] { twice(stages); });
    std::thread first([&stages, bug] { parse(stages, bug); });
    check::expect(result.get() == 42, "the pipeline's result is wrong");
    first.join();
    second.join();
}

}  // namespace pipeline

#endif  // ZYLO_EXAMPLES_CHECK_PIPELINE_H
