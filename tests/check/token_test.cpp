// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The replay token as ZYLO_CHECK_REPLAY gives it: a whole token of the check
// replays its execution, another check's leaves the check to explore, and
// anything else is refused before the body runs; a token that reads well but
// names no execution of the check's body fails as not fitting, never passes.
// A long execution's token stays short: its choices that repeat are written
// once with their count.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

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
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-2-2_12-00"; },
     "opens a '_' and does not close it"},
    {"a huge choice",
     [](const std::string& good, const std::string&) {
         return good.substr(0, 8) + "-1-_99999999999999999999_-00";
     },
     "its schedule's choice _99999999999999999999_ is larger than any decision has"},
    {"a choice in parentheses, as older tokens wrote one",
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-1-(40)-00"; },
     "its schedule writes a choice as (n), as tokens of an older form did"},
    {"an unclosed repeat",
     [](const std::string& good, const std::string&) {
         return good.substr(0, 8) + "-20-.01:10-00";
     },
     "its schedule opens a repeat ('.') and does not close it (truncated?)"},
    {"a repeat of nothing",
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-20-.:10.-00"; },
     "its schedule repeats an empty pattern"},
    {"a repeat once",
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-2-.01:1.-00"; },
     "its schedule's repeat count, 1, is less than 2"},
    {"a repeat count that is no number",
     [](const std::string& good, const std::string&) {
         return good.substr(0, 8) + "-20-.01:ten.-00";
     },
     "its schedule's repeat count, ten, is no number"},
    {"a huge repeat",
     [](const std::string& good, const std::string&) {
         return good.substr(0, 8) + "-20-.01:99999999999999999999.-00";
     },
     "its schedule holds more choices than an execution makes"},
    {"repeats nested too deep",
     [](const std::string& good, const std::string&) {
         std::string schedule = std::string(9, '.') + "1";
         for (int i = 0; i < 9; ++i)
             schedule += ":2.";
         return good.substr(0, 8) + "-512-" + schedule + "-00";
     },
     "its schedule nests repeats more than 8 deep"},
    {"a count outside a repeat",
     [](const std::string& good, const std::string&) { return good.substr(0, 8) + "-2-01:2.-00"; },
     "its schedule holds ':' outside a repeat"},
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

// The characters a shell takes as they are in the replay command's
// ZYLO_CHECK_REPLAY=<token>.
bool shellTakesAsItIs(const std::string& token) {
    for (const char c : token) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 &&
            std::string("-_.:").find(c) == std::string::npos)
            return false;
    }
    return true;
}

// A choice above 35 is written in decimal between underscores, and replays.
TEST(AcceptedToken, WritesAChoiceAbove35InDecimal) {
    auto body = [] { check::expect(check::choose(50) != 45, "the input 45"); };
    const check::Result failed = explored("large choice", body);
    ASSERT_EQ(failed.failure, check::Failure::Expectation) << failed.summary;
    EXPECT_EQ(failed.token.substr(8, 8), "-1-_45_-") << failed.token;
    EXPECT_TRUE(shellTakesAsItIs(failed.token)) << failed.token;
    const Replaying replaying(failed.token);
    const check::Result replay = explored("large choice", body);
    EXPECT_EQ(replay.executions, 1);
    EXPECT_EQ(replay.message, failed.message);
    EXPECT_EQ(replay.token, failed.token);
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

// Three threads poll a mutex that main holds for ever, a yield between two
// tries each time round, until all wait at the call bound (a livelock):
// over 10,000 decisions. Under the random search the thread that runs is the
// one of the highest priority, so the choices are other than the first
// option, in a pattern that repeats.
void* pollHeld(void* mutex) {
    auto* held = static_cast<pthread_mutex_t*>(mutex);
    for (;;) {
        if (pthread_mutex_trylock(held) == 0) break;
        sched_yield();
        if (pthread_mutex_trylock(held) == 0) break;
    }
    return nullptr;
}

void threePollers() {
    pthread_mutex_t held;
    pthread_mutex_init(&held, nullptr);
    pthread_mutex_lock(&held);
    pthread_t pollers[3];
    for (pthread_t& poller : pollers)
        pthread_create(&poller, nullptr, pollHeld, &held);
    pthread_join(pollers[0], nullptr);
}

check::Result pollersExplored() {
    check::Options options = quietOptions("three pollers");
    options.callsPerThread = 10000;
    options.search = check::Search::Random;
    return check::explore(options, threePollers);
}

const check::Result& pollersFailure() {
    static const check::Result result = pollersExplored();
    return result;
}

// The number of decisions a token gives, after its name hash.
long long decisionsOf(const std::string& token) {
    return std::strtoll(token.c_str() + 9, nullptr, 10);
}

TEST(LongToken, OfTenThousandDecisionsStaysShortAndReplaysItsFailure) {
    const check::Result& failed = pollersFailure();
    ASSERT_EQ(failed.failure, check::Failure::Livelock) << failed.summary;
    EXPECT_GE(decisionsOf(failed.token), 10000) << failed.token;
    EXPECT_LT(failed.token.size(), 200U) << failed.token;
    EXPECT_NE(failed.token.find(':'), std::string::npos) << failed.token;  // a repeat
    EXPECT_TRUE(shellTakesAsItIs(failed.token)) << failed.token;
    const Replaying replaying(failed.token);
    const check::Result replay = pollersExplored();
    EXPECT_EQ(replay.executions, 1);
    EXPECT_EQ(replay.failure, check::Failure::Livelock) << replay.report;
    EXPECT_EQ(replay.message, failed.message);
    EXPECT_EQ(replay.token, failed.token);
}

// A long token damaged where it repeats: the checksum or the form refuses
// it before anything runs.
TEST(LongToken, DamagedInARepeatIsRefused) {
    const std::string& good = pollersFailure().token;
    const size_t open = good.find('.', 9);
    const size_t count = good.find(':', open) + 1;
    ASSERT_NE(open, std::string::npos) << good;
    ASSERT_NE(count, 0U) << good;
    const size_t checksum = good.rfind('-');
    struct Damage {
        const char* name;
        std::string token;
        const char* message;
    };
    const Damage damages[] = {
        {"a choice of the pattern changed",
         withCharacter(good, open + 1, good[open + 1] == '0' ? '1' : '0'), "its checksum is wrong"},
        {"the count changed", withCharacter(good, count, good[count] == '1' ? '2' : '1'),
         "its checksum is wrong"},
        {"the count lost", good.substr(0, count) + good.substr(good.find('.', count)),
         "its schedule's repeat has no count after its ':'"},
        {"cut inside the repeat", good.substr(0, count + 1) + good.substr(checksum),
         "opens a repeat ('.') and does not close it (truncated?)"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const Replaying replaying(damage.token);
        const check::Result result = pollersExplored();
        EXPECT_EQ(result.executions, 0);
        EXPECT_EQ(result.failure, check::Failure::WrongToken);
        EXPECT_NE(result.message.find(damage.message), std::string::npos)
            << damage.token << ": " << result.message;
    }
}

}  // namespace
