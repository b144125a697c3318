// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The replay token as ZYLO_CHECK_REPLAY gives it: a whole token of the check
// replays its execution, another check's leaves the check to explore, and
// anything else is refused before the body runs; a token that reads well but
// names no execution of the check's body fails as not fitting, never passes.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

// ZYLO_CHECK_REPLAY holds `token` while this lives.
class Replaying {
  public:
    explicit Replaying(const std::string& token) {
        setenv("ZYLO_CHECK_REPLAY", token.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    ~Replaying() {
        unsetenv("ZYLO_CHECK_REPLAY");  // NOLINT(concurrency-mt-unsafe)
    }
    Replaying(const Replaying&) = delete;
    Replaying& operator=(const Replaying&) = delete;
    Replaying(Replaying&&) = delete;
    Replaying& operator=(Replaying&&) = delete;
};

// The bodies run, over all explores.
int bodies = 0;

// Two inputs, and a failure for one pair of them: a token of two decisions
// whose schedule ends in a non-zero choice (21), found after a few executions.
void twoInputs() {
    ++bodies;
    const int first = check::choose(3);
    const int second = check::choose(3);
    check::expect(!(first == 2 && second == 1), "the inputs 2 and 1");
}

// A summary line without the note that the fallback to operating-system
// threads adds (ZYLO_CHECK_OS_THREADS=1), so that the lines compare the
// same whatever carries the threads.
std::string withoutCarrierNote(std::string summary) {
    const std::string note = "; threads: operating-system threads";
    const size_t at = summary.find(note);
    if (at != std::string::npos) summary.erase(at, note.size());
    return summary;
}

check::Options quietOptions(const char* name) {
    check::Options options;
    options.name = name;
    options.print = false;
    return options;
}

check::Result explored(const char* name, void (*body)() = twoInputs) {
    bodies = 0;
    return check::explore(quietOptions(name), body);
}

// The unreplayed failures, each found once.
const check::Result& rowsFailure() {
    static const check::Result result = explored("token rows");
    return result;
}

const check::Result& othersFailure() {
    static const check::Result result = explored("another check");
    return result;
}

std::string withCharacter(std::string text, size_t at, char c) {
    text[at] = c;
    return text;
}

struct Refused {
    const char* name;
    std::string (*token)(const std::string& good, const std::string& others);
    const char* message;  // the part of the message that names what did not fit
};

constexpr Refused kRefused[] = {
    {"garbage", [](const std::string&, const std::string&) { return std::string("yes please"); },
     "does not begin with a check's name hash of 8 hex digits"},
    {"the old form, hash and schedule only",
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-21"; },
     "it ends after 2 of a token's 4 parts (truncated?)"},
    {"checksum cut short",
     [](const std::string& good, const std::string&) { return good.substr(0, good.size() - 1); },
     "its checksum is wrong (mistyped or truncated?)"},
    {"cut inside the schedule",
     [](const std::string& good, const std::string&) {
         return good.substr(0, good.rfind('-') - 1);
     },
     "it ends after 3 of a token's 4 parts (truncated?)"},
    {"cut inside the name hash",
     [](const std::string& good, const std::string&) { return good.substr(0, 5); },
     "does not begin with a check's name hash"},
    {"a schedule digit changed",
     [](const std::string& good, const std::string&) {
         return withCharacter(good, good.rfind('-') - 1, '0');
     },
     "its checksum is wrong"},
    {"the number of decisions changed",
     [](const std::string& good, const std::string&) { return withCharacter(good, 9, '3'); },
     "its checksum is wrong"},
    {"a name hash digit changed",
     [](const std::string& good, const std::string&) {
         return withCharacter(good, 0, good[0] == '0' ? '1' : '0');
     },
     "its checksum is wrong"},
    // Its hash is not this check's, but a token that is not whole cannot be
    // known to be another check's.
    {"another check's, mistyped",
     [](const std::string&, const std::string& others) {
         return withCharacter(others, others.rfind('-') - 1, '0');
     },
     "its checksum is wrong"},
    {"a part too many", [](const std::string& good, const std::string&) { return good + "-00"; },
     "it has 5 parts, where a token has 4"},
    {"a character that is no choice",
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-2-2!-00"; },
     "its schedule holds '!', which is no choice"},
    {"an unclosed choice",
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-2-2(12-00"; },
     "opens a '(' and does not close it"},
    {"a huge choice",
     [](const std::string& good, const std::string&) {
         return good.substr(0, 8) + "-1-(99999999999999999999)-00";
     },
     "its schedule's choice (99999999999999999999) is larger than any decision has"},
    {"a huge number of decisions",
     [](const std::string& good, const std::string&) {
         return good.substr(0, 8) + "-99999999999999999999-0-00";
     },
     "its number of decisions, 99999999999999999999, is more than an execution makes"},
    {"a huge preemption bound",
     [](const std::string& good, const std::string&) {
         return good.substr(0, 8) + "-P99999999999999999999-1-1-00";
     },
     "its preemption bound, P99999999999999999999, is no number"},
};

void PrintTo(const Refused& row, std::ostream* out) {
    *out << row.name;
}

class RefusedToken : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedToken, RunsNothingAndSaysWhatDidNotFit) {
    ASSERT_EQ(rowsFailure().verdict, check::Verdict::Failed);
    ASSERT_EQ(rowsFailure().token.substr(9, 4), "2-21") << rowsFailure().token;
    const std::string token = GetParam().token(rowsFailure().token, othersFailure().token);
    check::Result result;
    {
        const Replaying replaying(token);
        result = explored("token rows");
    }
    EXPECT_EQ(bodies, 0);
    EXPECT_EQ(result.executions, 0);
    EXPECT_EQ(result.verdict, check::Verdict::Failed);
    EXPECT_EQ(result.failure, check::Failure::WrongToken);
    EXPECT_EQ(result.message.rfind("the replay token does not fit this check: ", 0), 0U)
        << result.message;
    EXPECT_NE(result.message.find(GetParam().message), std::string::npos) << result.message;
    EXPECT_EQ(result.summary, "zylo::check: token rows: FAILED, token does not fit, nothing run");
    EXPECT_NE(result.report.find("ZYLO_CHECK_REPLAY=" + token + "\n"), std::string::npos)
        << result.report;
    EXPECT_TRUE(result.token.empty()) << result.token;
}

INSTANTIATE_TEST_SUITE_P(Tokens, RefusedToken, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& row) {
                             std::string name;
                             for (const char* c = row.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

TEST(AcceptedToken, ReplaysItsFailureAloneAroundBlanksToo) {
    const check::Result& failed = rowsFailure();
    ASSERT_GT(failed.executions, 1);
    for (const std::string& token : {failed.token, " " + failed.token + "\n"}) {
        const Replaying replaying(token);
        const check::Result replay = explored("token rows");
        EXPECT_EQ(bodies, 1);
        EXPECT_EQ(replay.executions, 1);
        EXPECT_EQ(replay.failure, check::Failure::Expectation) << replay.report;
        EXPECT_EQ(replay.message, failed.message);
        EXPECT_EQ(replay.token, failed.token);
        EXPECT_EQ(withoutCarrierNote(replay.summary),
                  "zylo::check: token rows: replayed one execution: failed, expectation failed");
    }
}

TEST(AcceptedToken, AnEmptyOneOrAnotherChecksLeavesTheCheckToExplore) {
    const check::Result& failed = rowsFailure();
    const std::string note = "; ZYLO_CHECK_REPLAY holds another check's token";
    auto endsWithNote = [&note](const std::string& summary) {
        return summary.size() > note.size() &&
               summary.compare(summary.size() - note.size(), note.size(), note) == 0;
    };
    {
        const Replaying replaying("");
        const check::Result result = explored("token rows");
        EXPECT_EQ(result.executions, failed.executions);
        EXPECT_EQ(result.token, failed.token);
        EXPECT_FALSE(endsWithNote(result.summary)) << result.summary;
    }
    // Several checks in one program: each sees the variable, and one it is
    // not for explores as usual, its verdict its own, and says so once.
    const Replaying replaying(othersFailure().token);
    const check::Result result = explored("token rows");
    EXPECT_EQ(result.executions, failed.executions);
    EXPECT_EQ(result.failure, check::Failure::Expectation);
    EXPECT_EQ(result.token, failed.token);
    EXPECT_TRUE(endsWithNote(result.summary)) << result.summary;
    EXPECT_EQ(result.summary.find(note), result.summary.rfind(note));
    const check::Result passing = explored("token rows, passing", [] { check::choose(2); });
    EXPECT_TRUE(passing.passed()) << passing.summary;
    EXPECT_EQ(passing.executions, 2);
    EXPECT_TRUE(endsWithNote(passing.summary)) << passing.summary;
}

// A whole token of this check's name, replayed on a body that has changed
// since (or on another check of the same name): the decisions it reaches are
// not the token's, and the replay fails as the token not fitting.
struct Misfit {
    const char* name;
    void (*body)();
    const char* message;
};

constexpr Misfit kMisfits[] = {
    {"fewer options than the token's number",
     [] {
         check::choose(2);
         check::choose(3);
     },
     "decision 1 has 2 options, and the token takes number 3"},
    {"fewer decisions, passing", [] { check::choose(3); },
     "the execution ended after 1 of the token's 2 decisions"},
    {"no decision, failing first", [] { check::expect(false, "at once"); },
     "the execution ended after 0 of the token's 2 decisions, failing first: at once"},
};

void PrintTo(const Misfit& row, std::ostream* out) {
    *out << row.name;
}

class MisfitToken : public ::testing::TestWithParam<Misfit> {};

TEST_P(MisfitToken, FailsTheReplayAsNotFitting) {
    const Replaying replaying(rowsFailure().token);
    const check::Result replay = explored("token rows", GetParam().body);
    EXPECT_EQ(replay.executions, 1);
    EXPECT_EQ(replay.verdict, check::Verdict::Failed);
    EXPECT_EQ(replay.failure, check::Failure::WrongToken) << replay.report;
    EXPECT_NE(replay.message.find("the token does not fit this check: "), std::string::npos);
    EXPECT_NE(replay.message.find(GetParam().message), std::string::npos) << replay.message;
    EXPECT_EQ(withoutCarrierNote(replay.summary),
              "zylo::check: token rows: replayed one execution: failed, token does not fit");
}

INSTANTIATE_TEST_SUITE_P(Bodies, MisfitToken, ::testing::ValuesIn(kMisfits),
                         [](const ::testing::TestParamInfo<Misfit>& row) {
                             std::string name;
                             for (const char* c = row.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

}  // namespace
