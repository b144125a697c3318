// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The schedule as a token writes it (check/src/report/token.cpp), read back:
// a pattern of choices that comes again and again in a row is written once
// with its count, nested where a pattern repeats within one, a short run
// stays as it is, and every schedule reads back as the choices it was made
// from, never longer than written choice by choice.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "search/decisions.h"
#include "search/schedule.h"
#include "search/session.h"

namespace {

namespace engine = zylo::check::engine;

// `times` copies of `pattern`, after `before`.
std::vector<int> repeated(const std::vector<int>& pattern, size_t times,
                          std::vector<int> before = {}) {
    for (size_t i = 0; i < times; ++i)
        before.insert(before.end(), pattern.begin(), pattern.end());
    return before;
}

std::string textOf(const std::vector<int>& choices) {
    engine::Session s;
    s.choices.resize(choices.size());
    for (size_t i = 0; i < choices.size(); ++i)
        s.choices[i].chosen = choices[i];
    s.depth = choices.size();
    return engine::scheduleText(s);
}

// The choices as read back, with the trailing zeros the text leaves out.
std::vector<int> readBack(const std::string& text, size_t decisions) {
    std::vector<engine::Choice> read;
    EXPECT_TRUE(engine::parseSchedule(text, read)) << text;
    std::vector<int> choices(decisions, 0);
    for (size_t i = 0; i < read.size() && i < decisions; ++i)
        choices[i] = read[i].chosen;
    EXPECT_LE(read.size(), decisions) << text;
    return choices;
}

// Each choice as one character, or a large one as _n_.
size_t plainLength(const std::vector<int>& choices) {
    size_t length = 0;
    for (const int chosen : choices)
        length += chosen < 36 ? 1 : std::to_string(chosen).size() + 2;
    return length;
}

// Choices 0 to 3 from a fixed linear congruential sequence: a schedule
// with no pattern to speak of.
std::vector<int> scattered(size_t count) {
    std::vector<int> choices;
    unsigned state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245U + 12345U;
        choices.push_back(static_cast<int>((state >> 16U) % 4U));
    }
    return choices;
}

struct Schedule {
    const char* name;
    std::vector<int> choices;
    const char* text;  // as written, where the case shows the form
};

void PrintTo(const Schedule& schedule, std::ostream* out) {
    *out << schedule.name;
}

const Schedule kSchedules[] = {
    {"zeros alone", {0, 0, 0}, "0"},
    {"trailing zeros left out", {2, 1, 0, 0, 0}, "21"},
    {"a short run as it is", repeated({1}, 8), "11111111"},
    {"a long run", repeated({1}, 50), ".1:50."},
    {"two alternating choices", repeated({0, 1}, 300), ".01:300."},
    {"a pattern after a start", repeated({0, 1, 2, 0, 1, 1}, 2500, {1, 0, 2}), "102.012011:2500."},
    // The last round's zeros trail, and are left out.
    {"a run within a pattern", repeated(repeated({0}, 20, {1}), 30), ".1.0:20.:29.1"},
    {"large choices in a pattern", repeated({0, 40}, 20), ".0_40_:20."},
    {"a pattern longer than any looked for", repeated(scattered(40), 3, {1}), nullptr},
    {"scattered choices", scattered(5000), nullptr},
};

class ScheduleText : public ::testing::TestWithParam<Schedule> {};

TEST_P(ScheduleText, ReadsBackAsItsChoices) {
    const Schedule& schedule = GetParam();
    const std::string text = textOf(schedule.choices);
    if (schedule.text != nullptr) {
        EXPECT_EQ(text, schedule.text);
    }
    EXPECT_LE(text.size(), plainLength(schedule.choices));
    EXPECT_EQ(text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz_.:"), std::string::npos)
        << text;
    EXPECT_EQ(readBack(text, schedule.choices.size()), schedule.choices) << text;
}

INSTANTIATE_TEST_SUITE_P(Choices, ScheduleText, ::testing::ValuesIn(kSchedules),
                         [](const ::testing::TestParamInfo<Schedule>& row) {
                             std::string name;
                             for (const char* c = row.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

}  // namespace
