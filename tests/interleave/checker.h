// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A deterministic scheduler that explores the interleavings of the library's
// calls, for the test programs.
//
// A test program linked with this layer defines the platform's mutex and
// condition-variable calls and its clock read. Called from a scenario's
// threads, they never reach the platform: the checker keeps its own model of
// every mutex and condition variable, keyed by address, and decides which
// thread runs next at each of those calls. Exactly one scenario thread runs at
// a time; every other one waits for its turn on a semaphore of its own. Every
// choice the model leaves open (which thread runs, which waiter a signal
// wakes, whether a timed wait times out or a waiter wakes spuriously) is
// explored depth first, each execution replayed from the start with a fresh
// scenario, in the same order on every run.
//
// A scenario's code checks its own properties with check(). An execution also
// fails on a deadlock (every unfinished thread blocked and no timeout left to
// choose), on a thread that runs past its step bound, and on any call on a
// mutex or condition variable before its init or after its destroy. The
// report of a failure holds the violated property, the trace of the execution
// that broke it, and the command that replays that execution alone.

#ifndef ZYLO_TESTS_INTERLEAVE_CHECKER_H
#define ZYLO_TESTS_INTERLEAVE_CHECKER_H

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace interleave {

// One execution's scenario: made afresh for each execution, so that nothing
// carries over from the one before.
class Scenario {
  public:
    Scenario() = default;
    virtual ~Scenario() = default;
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;
    Scenario(Scenario&&) = delete;
    Scenario& operator=(Scenario&&) = delete;

    // Runs alone, before the threads start: makes the objects. Its platform
    // calls are modelled but are no scheduling points.
    virtual void setUp() {}
    // The body of thread `index` (0 up to the number of threads in the plan).
    virtual void run(int index) = 0;
    // Runs alone, once every thread has ended: the final checks, and the
    // objects freed. Like setUp, it cannot block: a wait with a time limit
    // times out at once, and one without fails the execution.
    virtual void tearDown() {}
};

constexpr int kUnbounded = -1;

struct Bounds {
    // Preemptions per execution: switches away from a thread that could have
    // gone on. kUnbounded explores every interleaving.
    int preemptions = kUnbounded;
    // Spurious wake-ups per execution, across all condition variables.
    int spuriousWakes = 1;
    // Platform calls any one thread may make in an execution.
    int stepsPerThread = 200;
};

struct Plan {
    std::vector<std::string> threads;  // the threads' names, for the trace
    Bounds bounds;
    std::function<std::unique_ptr<Scenario>()> make;
};

struct Outcome {
    long executions = 0;  // executions explored, the failing one included
    bool failed = false;
    std::string report;  // on a failure: property, trace and replay command
    double seconds = 0;
};

// explore runs the plan's scenario in every schedule within its bounds, and
// stops at the first execution that fails. When ZYLO_INTERLEAVE_REPLAY holds a
// schedule (as a failure report gives it), it runs that one execution alone
// and prints its trace, pass or fail.
Outcome explore(const Plan& plan);

// ---------------------------------------------------------------------------
// For the scenarios' code
// ---------------------------------------------------------------------------

// The index of the running scenario thread; -1 in setUp and tearDown.
int self();

// The name the plan gives thread `index` ("main" for -1).
std::string nameOf(int index);

// A number that grows with every call, in the order the calls are made. With
// one thread running at a time, stamps taken around a library call bound the
// moment its effect took place exactly.
long stamp();

namespace detail {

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

template <typename... Args>
std::string compose(const char* pattern, const Args&... args) {
    std::string text;
    composeInto(text, pattern, args...);
    return text;
}

// While one lives, the calling thread's platform calls go to the platform:
// for the checker's own work on a scenario thread.
class Unmodelled {
  public:
    Unmodelled();
    ~Unmodelled();
    Unmodelled(const Unmodelled&) = delete;
    Unmodelled& operator=(const Unmodelled&) = delete;
    Unmodelled(Unmodelled&&) = delete;
    Unmodelled& operator=(Unmodelled&&) = delete;

  private:
    bool before_;
};

void fail(const std::string& message);

}  // namespace detail

// check fails the execution unless `holds`, with `pattern` for message: each
// % in it stands for the next argument. On a scenario thread it does not
// return then; in tearDown it returns, and the first failure is the one
// reported.
template <typename... Args>
void check(bool holds, const char* pattern, const Args&... args) {
    if (holds) return;
    std::string message;
    {
        const detail::Unmodelled unmodelled;
        message = detail::compose(pattern, args...);
    }
    detail::fail(message);
}

// note puts a line of the scenario's own into the trace: `call` in the call
// column, then `outcome` and `value` (unless it is kNoValue). Both texts must
// outlive the execution: literals.
constexpr long kNoValue = -999999;
void note(const char* call, const char* outcome, long value = kNoValue);

// await blocks the calling thread until `ready` holds. It is a scheduling
// point, and a way for a scenario to order its threads' calls without adding
// platform calls of its own. `ready` reads only the scenario's own data.
void await(std::function<bool()> ready, const char* what);

// label names the platform objects that the next inits make: "<name>.mutex"
// and "<name>.cond". Unlabelled ones are "mutex#1", "cond#1", ...
void label(const char* name);

// Whether the calling thread holds `mutex`, by the model.
bool holds(const void* mutex);

// How the calling thread's last platform condition wait ended.
enum class Wake { None, Signal, Broadcast, Timeout, Spurious };
Wake lastWake();

// The number of lines the library has written to the log on the calling
// thread in this execution.
int logLines();

}  // namespace interleave

#endif  // ZYLO_TESTS_INTERLEAVE_CHECKER_H
