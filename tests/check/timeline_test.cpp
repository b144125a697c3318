// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The timeline file of a failing check, read back with a strict JSON reader:
// a named lane per modelled thread, a slice per call with its result, the
// spans in which a thread is blocked, the failure's mark; asked for by the
// option or the environment, for a failure or a replay only, and a file that
// cannot be written only noted in the report. The runs the trace folds are
// folded here too.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zylo_check.h"
#include "zylo_common.h"

namespace {

namespace check = zylo::check;

// A JSON value as the reader makes it.
struct Json {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const {
        static const Json kNull;
        const auto found = fields.find(key);
        return found == fields.end() ? kNull : found->second;
    }
    long long integer() const {
        return static_cast<long long>(number);
    }
};

// A strict reader of JSON (RFC 8259): anything the grammar does not allow,
// a raw control character in a string above all, fails the read.
class Reader {
  public:
    explicit Reader(std::string text) : text_(std::move(text)) {}

    bool read(Json& value) {
        if (!parse(value)) return false;
        space();
        return at_ == text_.size();
    }

  private:
    void space() {
        while (at_ < text_.size() && std::string(" \t\r\n").find(text_[at_]) != std::string::npos)
            ++at_;
    }
    bool take(char c) {
        space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool word(const char* literal, Json::Type type, Json& value) {
        const std::string expected = literal;
        if (text_.compare(at_, expected.size(), expected) != 0) return false;
        at_ += expected.size();
        value.type = type;
        return true;
    }
    bool parse(Json& value) {
        space();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return object(value);
        if (c == '[') return array(value);
        if (c == '"') {
            value.type = Json::Type::String;
            return string(value.text);
        }
        if (c == 't') return word("true", Json::Type::Boolean, value);
        if (c == 'f') return word("false", Json::Type::Boolean, value);
        if (c == 'n') return word("null", Json::Type::Null, value);
        return numberAt(value);
    }
    bool numberAt(Json& value) {
        const size_t start = at_;
        while (at_ < text_.size() &&
               std::string("+-0123456789.eE").find(text_[at_]) != std::string::npos)
            ++at_;
        if (at_ == start) return false;
        std::istringstream in(text_.substr(start, at_ - start));
        value.type = Json::Type::Number;
        return static_cast<bool>(in >> value.number) && in.peek() == EOF;
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char escape = text_[at_++];
            const std::string plain = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            if (plain.find(escape) != std::string::npos) {
                out += meant[plain.find(escape)];
            } else if (escape == 'u' && at_ + 4 <= text_.size()) {
                const unsigned long code = std::stoul(text_.substr(at_, 4), nullptr, 16);
                at_ += 4;
                if (code >= 0x80) return false;  // enough for what the checker escapes
                out += static_cast<char>(code);
            } else {
                return false;
            }
        }
        return false;
    }
    bool array(Json& value) {
        value.type = Json::Type::Array;
        ++at_;
        if (take(']')) return true;
        do {
            value.items.emplace_back();
            if (!parse(value.items.back())) return false;
        } while (take(','));
        return take(']');
    }
    bool object(Json& value) {
        value.type = Json::Type::Object;
        ++at_;
        if (take('}')) return true;
        do {
            std::string key;
            if (!string(key) || !take(':')) return false;
            if (!parse(value.fields[key])) return false;
        } while (take(','));
        return take('}');
    }

    std::string text_;
    size_t at_ = 0;
};

std::string pathFor(const char* name) {
    const std::string path = testing::TempDir() + "zylo_timeline_" + name + ".json";
    std::remove(path.c_str());
    return path;
}

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

// A timeline file, read: its events, and its lanes' names by tid.
struct Timeline {
    Json file;
    std::map<long long, std::string> lanes;

    const std::vector<Json>& events() const {
        return file["traceEvents"].items;
    }
    long long lane(const std::string& name) const {
        for (const auto& entry : lanes) {
            if (entry.second == name) return entry.first;
        }
        return -1;
    }
    // The slices of a lane, or of every lane with lane -1.
    std::vector<const Json*> slices(long long lane, const std::string& name) const {
        std::vector<const Json*> found;
        for (const Json& event : events()) {
            if (event["ph"].text == "X" && event["name"].text == name &&
                (lane == -1 || event["tid"].integer() == lane))
                found.push_back(&event);
        }
        return found;
    }
    std::vector<const Json*> marks() const {
        std::vector<const Json*> found;
        for (const Json& event : events()) {
            if (event["ph"].text == "i" && event["s"].text == "g") found.push_back(&event);
        }
        return found;
    }
};

long long endOf(const Json& slice) {
    return slice["ts"].integer() + slice["dur"].integer();
}

bool within(const Json& inner, const Json& outer) {
    return inner["ts"].integer() >= outer["ts"].integer() && endOf(inner) <= endOf(outer);
}

// Reads the file at `path`, holding it to the trace-event format: every
// event with its kind, process, lane, start and name, and a name for each
// lane.
Timeline readTimeline(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Timeline timeline;
    EXPECT_TRUE(Reader(text).read(timeline.file)) << "not JSON:\n" << text;
    EXPECT_EQ(timeline.file["displayTimeUnit"].type, Json::Type::String);
    EXPECT_FALSE(timeline.events().empty()) << text;
    for (const Json& event : timeline.events()) {
        for (const char* field : {"ph", "name"})
            EXPECT_EQ(event[field].type, Json::Type::String) << field;
        for (const char* field : {"pid", "tid", "ts"})
            EXPECT_EQ(event[field].type, Json::Type::Number) << field;
        if (event["ph"].text == "M" && event["name"].text == "thread_name")
            timeline.lanes[event["tid"].integer()] = event["args"]["name"].text;
    }
    return timeline;
}

// How a viewer nests each lane's slices: in the file's order (by start),
// each under the innermost one before it that has not ended by its start,
// which must then hold it whole. Returns each slice's parent, or null.
std::map<const Json*, const Json*> nesting(const Timeline& timeline) {
    std::map<const Json*, const Json*> parents;
    std::map<long long, std::vector<const Json*>> open;  // per lane
    long long last = 0;
    for (const Json& slice : timeline.events()) {
        if (slice["ph"].text != "X") continue;
        const long long start = slice["ts"].integer();
        EXPECT_GE(start, last) << slice["name"].text << " out of order";
        last = start;
        std::vector<const Json*>& stack = open[slice["tid"].integer()];
        while (!stack.empty() && endOf(*stack.back()) <= start)
            stack.pop_back();
        parents[&slice] = stack.empty() ? nullptr : stack.back();
        if (!stack.empty()) {
            EXPECT_TRUE(within(slice, *stack.back()))
                << slice["name"].text << " overlaps " << (*stack.back())["name"].text;
        }
        stack.push_back(&slice);
    }
    return parents;
}

check::Options optionsFor(const char* name, const std::string& timeline) {
    check::Options options;
    options.name = name;
    options.print = false;
    options.timelineFile = timeline;
    return options;
}

void* mutexes[2];

int lockInOrder(void* reversed) {
    const int first = reversed != nullptr ? 1 : 0;
    zylMutexLock(mutexes[first]);
    zylMutexLock(mutexes[1 - first]);
    zylMutexUnlock(mutexes[1 - first]);
    zylMutexUnlock(mutexes[first]);
    return 0;
}

// Two threads take two mutexes in opposite orders: a deadlock.
void oppositeOrders() {
    zylMutexInit(&mutexes[0]);
    zylMutexInit(&mutexes[1]);
    void* a = nullptr;
    void* b = nullptr;
    zylThreadCreate(lockInOrder, nullptr, &a);
    zylThreadCreate(lockInOrder, &mutexes, &b);
    zylThreadJoin(a, nullptr);
    zylThreadJoin(b, nullptr);
    zylMutexDeInit(mutexes[0]);
    zylMutexDeInit(mutexes[1]);
}

TEST(Timeline, ADeadlockShowsLanesCallsBlocksAndTheMark) {
    const std::string path = pathFor("deadlock");
    const check::Result result = check::explore(optionsFor("deadlock", path), oppositeOrders);
    ASSERT_EQ(result.failure, check::Failure::Deadlock) << result.report;
    EXPECT_NE(result.report.find("timeline: " + path + "\n"), std::string::npos) << result.report;
    const Timeline timeline = readTimeline(path);
    const std::map<long long, std::string> lanes = {{1, "main"}, {2, "thread#1"}, {3, "thread#2"}};
    EXPECT_EQ(timeline.lanes, lanes);
    const auto parents = nesting(timeline);

    // thread#1 took mutex#1, then blocked on mutex#2 to the end.
    const long long first = timeline.lane("thread#1");
    const auto taken = timeline.slices(first, "zylMutexLock(mutex#1)");
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ((*taken[0])["args"]["result"].text, "returns 0");
    const auto stuck = timeline.slices(first, "zylMutexLock(mutex#2)");
    const auto lock = timeline.slices(first, "pthread_mutex_lock(mutex#2)");
    const auto blocked = timeline.slices(first, "blocked");
    ASSERT_EQ(stuck.size(), 1U);
    ASSERT_EQ(lock.size(), 1U);
    ASSERT_EQ(blocked.size(), 1U);
    EXPECT_EQ((*stuck[0])["args"]["result"].text, "never returned");
    EXPECT_EQ((*lock[0])["args"]["result"].text, "never returned: blocks: held by thread#2");
    EXPECT_EQ((*blocked[0])["args"]["why"].text, "blocks: held by thread#2");
    EXPECT_EQ(parents.at(lock[0]), stuck[0]);
    EXPECT_EQ(parents.at(blocked[0]), lock[0]);
    EXPECT_GT((*blocked[0])["dur"].integer(), 0);

    // One mark, across the lanes, at the end, where every blocked span ends.
    const auto marks = timeline.marks();
    ASSERT_EQ(marks.size(), 1U);
    EXPECT_EQ((*marks[0])["name"].text, "deadlock");
    EXPECT_EQ((*marks[0])["args"]["message"].text, result.message);
    for (const Json* span : timeline.slices(-1, "blocked"))
        EXPECT_EQ(endOf(*span), (*marks[0])["ts"].integer());
    EXPECT_EQ(timeline.slices(-1, "blocked").size(), 3U);  // main's join, and each lock
}

TEST(Timeline, AConditionWaitSpansItsBlockOverTheWakersCalls) {
    const std::string path = pathFor("condition");
    const check::Result result = check::explore(optionsFor("condition", path), [] {
        std::mutex mutex;
        std::condition_variable changed;
        int value = 0;
        std::thread setter([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            value = 1;
            changed.notify_one();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return value != 0; });
        }
        setter.join();
        check::expect(value == 2, "the value is 2");
    });
    ASSERT_EQ(result.failure, check::Failure::Expectation) << result.report;
    const Timeline timeline = readTimeline(path);
    const auto parents = nesting(timeline);
    const auto wait = timeline.slices(timeline.lane("main"), "pthread_cond_wait(cond#1)");
    const auto blocked = timeline.slices(timeline.lane("main"), "blocked");
    const auto signal = timeline.slices(timeline.lane("thread#1"), "pthread_cond_signal(cond#1)");
    ASSERT_EQ(wait.size(), 1U) << result.report;
    ASSERT_EQ(blocked.size(), 1U);
    ASSERT_EQ(signal.size(), 1U);
    EXPECT_EQ((*wait[0])["args"]["result"].text, "returns 0, holding mutex#1");
    EXPECT_EQ((*blocked[0])["args"]["why"].text, "waits, releasing mutex#1");
    EXPECT_EQ((*signal[0])["args"]["result"].text, "wakes main");
    EXPECT_EQ(parents.at(blocked[0]), wait[0]);
    EXPECT_TRUE(within(*signal[0], *blocked[0]));  // on another lane, while main is blocked
    const auto marks = timeline.marks();
    ASSERT_EQ(marks.size(), 1U);
    EXPECT_EQ((*marks[0])["name"].text, "expectation failed");
    EXPECT_EQ((*marks[0])["args"]["message"].text, "the value is 2");
    EXPECT_GE((*marks[0])["ts"].integer(), endOf(*wait[0]));
}

// A library call is one slice; the platform calls it makes lie under it,
// each when the options ask for them, and a wait always. One that makes
// no step (zylNumberOfCores) holds nothing, and a platform call as long as
// its library call (zylMutexInit's init) is still under it.
TEST(Timeline, PlatformCallsLieUnderTheirLibraryCall) {
    for (const bool platformCalls : {false, true}) {
        SCOPED_TRACE(platformCalls ? "platform calls" : "folded");
        const std::string path = pathFor("signal");
        check::Options options = optionsFor("signal", path);
        options.platformCalls = platformCalls;
        check::explore(options, [] {
            zylNumberOfCores();
            void* mutex = nullptr;
            zylMutexInit(&mutex);
            zylMutexDeInit(mutex);
            void* done = nullptr;
            zylSignalInit(&done);
            check::label(done, "done");
            const int waited = zylSignalWait(done, 100);
            zylSignalDeInit(done);
            check::expect(waited == 0, "the signal was set");
        });
        const Timeline timeline = readTimeline(path);
        const auto parents = nesting(timeline);
        const auto call = timeline.slices(1, "zylSignalWait(done, 100)");
        const auto wait = timeline.slices(1, "pthread_cond_timedwait(done.cond)");
        ASSERT_EQ(call.size(), 1U);
        ASSERT_EQ(wait.size(), 1U);
        EXPECT_EQ((*call[0])["args"]["result"].text, "returns 1");
        EXPECT_EQ((*wait[0])["args"]["result"].text, "returns ETIMEDOUT, holding done.mutex");
        EXPECT_EQ((*wait[0])["args"]["end time"].text, "0.100 s");
        EXPECT_EQ(parents.at(wait[0]), call[0]);
        // Timed out at its next step, it was still blocked for a while.
        const auto blocked = timeline.slices(1, "blocked");
        ASSERT_EQ(blocked.size(), 1U);
        EXPECT_EQ(parents.at(blocked[0]), wait[0]);
        EXPECT_GT((*blocked[0])["dur"].integer(), 0);
        EXPECT_EQ((*blocked[0])["args"]["end time"].text, "0.100 s");
        EXPECT_EQ(timeline.slices(1, "pthread_mutex_lock(done.mutex)").size(),
                  platformCalls ? 1U : 0U);

        const auto cores = timeline.slices(1, "zylNumberOfCores()");
        const auto init = timeline.slices(1, "zylMutexInit(&mutex#1)");
        ASSERT_EQ(cores.size(), 1U);
        ASSERT_EQ(init.size(), 1U);
        EXPECT_EQ((*cores[0])["args"]["result"].text, "returns 4");
        EXPECT_EQ(parents.at(cores[0]), nullptr);
        EXPECT_EQ(parents.at(init[0]), nullptr);
        const auto made = timeline.slices(1, "pthread_mutex_init(mutex#1)");
        ASSERT_EQ(made.size(), platformCalls ? 1U : 0U);
        if (platformCalls) {
            EXPECT_EQ(parents.at(made[0]), init[0]);
        }
    }
}

// A mutex main holds for ever, polled by a thread with a yield between
// two tries: the trace folds the rounds into one heading.
pthread_mutex_t gHeld = PTHREAD_MUTEX_INITIALIZER;

void* pollHeld(void*) {
    for (;;) {
        if (pthread_mutex_trylock(&gHeld) == 0) break;
        sched_yield();
        if (pthread_mutex_trylock(&gHeld) == 0) break;
    }
    return nullptr;
}

struct Folded {
    const char* name;
    void (*body)();
    std::vector<std::string> lanes;  // those that go round, each with the folded slice
    const char* slice;               // the folded slice's name
    const char* round;               // the steps of its first round
};

const Folded kFolded[] = {
    {"a poller while main joins it",
     [] {
         pthread_mutex_lock(&gHeld);
         pthread_t poller;
         pthread_create(&poller, nullptr, pollHeld, nullptr);
         pthread_join(poller, nullptr);
     },
     {"thread#1"},
     "the round again, 332 times",
     "steps 4-6"},
    {"two threads handing the turn to each other",
     [] {
         std::thread other([] {
             for (;;)
                 sched_yield();
         });
         for (;;)
             sched_yield();
     },
     {"main", "thread#1"},
     "the round again, 998 times",
     "steps 2-3"},
};

// The rounds after the first are one slice a step wide on each lane that
// goes round, and the axis leaves their steps out: a slice over them is
// short, and every lane's slices still nest.
TEST(Timeline, FoldsTheRunsTheTraceFolds) {
    for (const Folded& row : kFolded) {
        SCOPED_TRACE(row.name);
        const std::string path = pathFor("folded");
        const check::Result result = check::explore(optionsFor(row.name, path), row.body);
        ASSERT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
        const Timeline timeline = readTimeline(path);
        nesting(timeline);
        EXPECT_LT(timeline.events().size(), 40U);
        const auto folded = timeline.slices(-1, row.slice);
        std::set<long long> lanes;
        for (const std::string& lane : row.lanes)
            lanes.insert(timeline.lane(lane));
        std::set<long long> foldedLanes;
        for (const Json* slice : folded) {
            foldedLanes.insert((*slice)["tid"].integer());
            EXPECT_EQ((*slice)["dur"].integer(), 1000);
            EXPECT_EQ((*slice)["args"]["round"].text, row.round);
            EXPECT_GT((*slice)["args"]["last step"].integer(), 990);
        }
        EXPECT_EQ(foldedLanes, lanes) << result.report;
        EXPECT_EQ(folded.size(), lanes.size());
        const auto marks = timeline.marks();
        ASSERT_EQ(marks.size(), 1U);
        EXPECT_LT((*marks[0])["ts"].integer(), 20000);  // the run took a few steps' width
        EXPECT_GE((*marks[0])["ts"].integer(), endOf(*folded[0]));
    }
}

// Names and messages are the user's own text: quotes, backslashes and
// control characters are escaped, other bytes kept.
TEST(Timeline, TheUsersTextIsEscaped) {
    const std::string path = pathFor("escaped");
    const std::string name = "worker \"one\" \\ caf\xc3\xa9";
    const std::string message = "line one\nline \"two\"\t\\ \x01 end";
    check::explore(optionsFor("escaped", path), [&] {
        check::nameThread(name);
        check::expect(false, message);
    });
    const Timeline timeline = readTimeline(path);
    EXPECT_EQ(timeline.lanes.at(1), name);
    const auto marks = timeline.marks();
    ASSERT_EQ(marks.size(), 1U);
    EXPECT_EQ((*marks[0])["args"]["message"].text, message);
}

// ZYLO_CHECK_TIMELINE holds `path` while this lives.
class TimelineVariable {
  public:
    explicit TimelineVariable(const std::string& path) {
        setenv("ZYLO_CHECK_TIMELINE", path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    ~TimelineVariable() {
        unsetenv("ZYLO_CHECK_TIMELINE");  // NOLINT(concurrency-mt-unsafe)
    }
    TimelineVariable(const TimelineVariable&) = delete;
    TimelineVariable& operator=(const TimelineVariable&) = delete;
    TimelineVariable(TimelineVariable&&) = delete;
    TimelineVariable& operator=(TimelineVariable&&) = delete;
};

void failing() {
    check::expect(false, "the property");
}

TEST(Timeline, TheVariableNamesTheFileWhereTheOptionsNameNone) {
    const std::string variable = pathFor("variable");
    const std::string option = pathFor("option");
    const TimelineVariable set(variable);
    const check::Result result = check::explore(optionsFor("variable", ""), failing);
    EXPECT_NE(result.report.find("timeline: " + variable + "\n"), std::string::npos);
    EXPECT_EQ(readTimeline(variable).marks().size(), 1U);

    std::remove(variable.c_str());
    check::explore(optionsFor("variable", option), failing);
    EXPECT_TRUE(exists(option));
    EXPECT_FALSE(exists(variable));
}

TEST(Timeline, IsWrittenForAFailureOrAReplayOnly) {
    const std::string path = pathFor("when");
    check::explore(optionsFor("when", path), [] { check::choose(2); });
    EXPECT_FALSE(exists(path));

    const check::Result failed = check::explore(optionsFor("when", ""), failing);
    setenv("ZYLO_CHECK_REPLAY", failed.token.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    const check::Result replayed = check::explore(optionsFor("when", path), failing);
    unsetenv("ZYLO_CHECK_REPLAY");  // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(replayed.failure, check::Failure::Expectation) << replayed.report;
    EXPECT_EQ(readTimeline(path).marks().size(), 1U);
}

// A file that cannot be written is one line of the report; the check's
// verdict, message, token and the rest of its report are what they were.
TEST(Timeline, AnUnwritableFileIsOneLineOfTheReport) {
    const std::string path = testing::TempDir() + "no such directory/timeline.json";
    const check::Result plain = check::explore(optionsFor("unwritable", ""), oppositeOrders);
    const check::Result asked = check::explore(optionsFor("unwritable", path), oppositeOrders);
    EXPECT_EQ(asked.verdict, plain.verdict);
    EXPECT_EQ(asked.failure, plain.failure);
    EXPECT_EQ(asked.message, plain.message);
    EXPECT_EQ(asked.token, plain.token);
    const std::string line = "timeline: not written to " + path + ": No such file or directory\n";
    EXPECT_EQ(asked.report, plain.report + line);
}

}  // namespace
