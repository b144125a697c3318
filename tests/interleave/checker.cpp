// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The scheduler, its model of the platform objects, and the exploration.
//
// Scheduling. The scenario's threads are real threads from a pool, each with
// a semaphore of its own; only the thread whose semaphore was posted last
// runs, so the checker's state needs no lock of its own, and the semaphores
// (which the program does not interpose) order every access to it. A thread
// makes its decisions itself: after each of its modelled platform calls has
// taken effect, it lists what may happen next, takes the option the schedule
// gives, and either goes on or posts the chosen thread and waits for its own
// turn. The point after a call, rather than before it, is the one that
// matters: code that touches shared data after an unlock is where a protocol
// goes wrong, and another thread can run there.
//
// Options at a decision, in this order: the running thread goes on; another
// thread runs (a ready one, or a blocked one its object now lets through); a
// timed waiter whose mutex is free times out and runs; a waiter whose mutex is
// free wakes spuriously and runs (while the execution has wake-ups left). A
// signal or broadcast with waiters is a decision of its own: which waiter
// wakes, and, before that, whether some timed waiters had already timed out,
// or (for a signal) some waiter had woken spuriously. A timeout or spurious
// wake is thus offered only where it can be told apart from one that comes
// later: where the woken thread runs, or where a signal or broadcast would
// otherwise have reached it. Nothing else sees a waiter leave the queue.
//
// Exploration. The choices an execution made form its schedule, one index per
// decision that had more than one option. The next schedule is the last one
// with its deepest unfinished choice moved on by one and everything after it
// dropped; an execution past the end of the given choices takes option 0.
// That is a depth-first walk of the tree of executions, with each execution
// replayed from the start. Option 0 goes on with the running thread, so the
// first execution runs the threads one after another.

#include "checker.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model.h"

namespace interleave {
namespace {

constexpr int kMain = -1;    // setUp and tearDown, on the exploring thread
constexpr int kNobody = -2;  // no thread: a free mutex, no thread involved
constexpr int kNoObject = -1;
constexpr long long kNanosPerSecond = 1000000000LL;
// The model's clock starts at a fixed instant, so that every run reads the
// same times: 2023-11-14 22:13:20 UTC.
constexpr long long kClockStart = 1700000000LL * kNanosPerSecond;
constexpr const char* kReplayVariable = "ZYLO_INTERLEAVE_REPLAY";
constexpr const char kChoiceDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kMaxOptions = static_cast<int>(sizeof kChoiceDigits) - 1;

// ---------------------------------------------------------------------------
// Threads and their turns
// ---------------------------------------------------------------------------

class Baton {
  public:
    Baton() {
        sem_init(&semaphore_, 0, 0);
    }
    ~Baton() {
        sem_destroy(&semaphore_);
    }
    Baton(const Baton&) = delete;
    Baton& operator=(const Baton&) = delete;
    Baton(Baton&&) = delete;
    Baton& operator=(Baton&&) = delete;

    void pass() {
        sem_post(&semaphore_);
    }
    void take() {
        while (sem_wait(&semaphore_) != 0) {
        }
    }

  private:
    sem_t semaphore_{};
};

struct Worker {
    int index = 0;
    pthread_t thread{};
    Baton baton;
};

enum class Role {
    Outside,   // not the checker's: calls go to the platform
    Alone,     // setUp or tearDown: modelled, never scheduled
    Scenario,  // a scenario thread: modelled and scheduled
};

thread_local Role role = Role::Outside;
thread_local int selfIndex = kMain;
thread_local Worker* myWorker = nullptr;
// Set while the checker's own code runs, so that a platform call it might
// make underneath goes to the platform rather than back into the model.
thread_local bool insideChecker = false;

// The pool's threads are kept from one execution to the next. After a failed
// execution its threads stay blocked where they were, so the pool is set
// aside, still reachable, and a fresh one is made for the next exploration.
std::vector<Worker*> pool;
std::vector<Worker*> abandonedWorkers;
std::vector<std::unique_ptr<Scenario>> abandonedScenarios;

void* workerMain(void* argument);

void ensureWorkers(size_t count) {
    while (pool.size() < count) {
        auto* worker = new Worker;
        worker->index = static_cast<int>(pool.size());
        if (pthread_create(&worker->thread, nullptr, workerMain, worker) != 0) {
            static_cast<void>(std::fputs("interleave: cannot start a scenario thread\n", stderr));
            std::abort();
        }
        pthread_detach(worker->thread);
        pool.push_back(worker);
    }
}

// Keeps the exploring thread and the pool on the one processor the exploring
// thread runs on, for as long as it lives; the exploring thread gets its own
// processors back at the end. Only one of these threads runs at a time, and a
// hand-off within one processor is a plain switch of context, while one to
// another processor waits for that one to wake: several times slower, and the
// hand-offs are most of an exploration's time.
class OneProcessor {
  public:
    OneProcessor() {
        pinned_ = pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) == 0;
        const int processor = sched_getcpu();
        if (!pinned_ || processor < 0) {
            pinned_ = false;
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<size_t>(processor), &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        for (Worker* worker : pool)
            pthread_setaffinity_np(worker->thread, sizeof one, &one);
    }
    ~OneProcessor() {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    OneProcessor(OneProcessor&&) = delete;
    OneProcessor& operator=(OneProcessor&&) = delete;

  private:
    cpu_set_t before_{};
    bool pinned_ = false;
};

// ---------------------------------------------------------------------------
// The model's state in one execution
// ---------------------------------------------------------------------------

enum class Kind { Mutex, Cond };

struct Object {
    Kind kind = Kind::Mutex;
    bool alive = false;
    int name = 0;
    int owner = kNobody;       // a mutex's holder
    std::vector<int> waiters;  // a condition's waiters, oldest first
    const void* waitMutex = nullptr;
    int endedAt = 0;
    int endedBy = kNobody;
};

enum class State {
    Ready,        // running, or able to go on when chosen
    Locking,      // blocked in a lock of `mutex`
    Waiting,      // in `cond`'s queue
    Reacquiring,  // woken from `cond`, blocked until it has `mutex` again
    Awaiting,     // in await(), until `ready` holds
    Done,
};

struct Thread {
    State state = State::Ready;
    const void* mutex = nullptr;
    const void* cond = nullptr;
    const char* waitCall = nullptr;
    bool timed = false;
    long long deadline = 0;
    Wake wake = Wake::None;  // what ended the wait a Reacquiring thread is in
    Wake lastWake = Wake::None;
    int result = 0;  // what a blocked call returns once it is let through
    std::function<bool()> ready;
    const char* awaiting = nullptr;
    int steps = 0;
    int logLines = 0;
};

// What an event of the trace says; rendered only when a trace is printed.
enum class What {
    Made,
    Destroyed,
    Acquired,
    Blocked,
    Released,
    Busy,
    Waits,
    Wakes,
    WakesNobody,
    WakesAll,
    TimesOut,
    TimesOutAtOnce,
    WakesSpuriously,
    Returns,
    Unknown,
    Dead,
    Refused,
    Note,
    Log,
    Runs,
    Violation,
};

struct Event {
    What what = What::Note;
    int step = 0;
    int thread = kMain;
    const char* call = "";
    int object = kNoObject;   // a name's index
    int object2 = kNoObject;  // the mutex a wait releases or returns holding
    int other = kNobody;      // the thread woken, holding, or preempted
    const char* text = nullptr;
    long value = kNoValue;
};

struct Run {
    Scenario* scenario = nullptr;
    std::vector<Thread> threads;
    Thread main;  // setUp and tearDown
    std::unordered_map<const void*, Object> objects;
    std::vector<std::string> names;
    std::vector<std::string> logs;
    std::string label;
    int unlabelledMutexes = 0;
    int unlabelledConds = 0;
    int step = 0;
    long stamps = 0;
    int preemptions = 0;
    int spuriousWakes = 0;
    long long clock = kClockStart;
    std::vector<Event> events;
    bool failed = false;
    std::string failure;

    Thread& thread(int index) {
        return index == kMain ? main : threads[static_cast<size_t>(index)];
    }
};

struct Choice {
    int chosen = 0;
    int count = 0;  // 0: taken from a replayed schedule, not reached yet
};

enum class Action { Continue, Run, TimeOut, WakeSpuriously };

struct Option {
    Action action;
    int thread;
};

struct Session {
    const Plan* plan = nullptr;
    Run run;
    std::vector<Choice> choices;
    size_t depth = 0;
    bool replaying = false;
    Baton done;  // the exploring thread's turn: the execution has ended
    std::vector<Option> options;
};

Session* session = nullptr;

Run& run() {
    return session->run;
}

const Bounds& bounds() {
    return session->plan->bounds;
}

// ---------------------------------------------------------------------------
// Failures and the trace
// ---------------------------------------------------------------------------

using detail::compose;

// `text` in a column of `width`, padded on the right (or, for a negative
// width, on the left).
std::string column(const std::string& text, int width) {
    const size_t size = static_cast<size_t>(width < 0 ? -width : width);
    if (text.size() >= size) return text;
    const std::string padding(size - text.size(), ' ');
    return width < 0 ? padding + text : text + padding;
}

// By value, with no function-local static: scenario threads call it outside
// the checker's own scope, and libc++ guards the first initialisation of such
// a static with a platform mutex, a call that only the first execution of a
// process would make.
std::string threadName(int index) {
    if (index == kMain) return "main";
    if (index == kNobody) return "nobody";
    return session->plan->threads[static_cast<size_t>(index)];
}

const std::string& objectName(const Object& object) {
    return run().names[static_cast<size_t>(object.name)];
}

// fail ends the execution with `message`. A scenario thread hands the turn
// to the exploring thread and never runs again; setUp and tearDown go on, and
// only the first failure counts.
void failRun(const std::string& message) {
    Run& r = run();
    if (!r.failed) {
        r.failed = true;
        r.failure = message;
        Event event;
        event.what = What::Violation;
        event.step = r.step;
        event.thread = role == Role::Scenario ? selfIndex : kMain;
        r.events.push_back(event);
    }
    if (role == Role::Scenario) {
        Worker* mine = myWorker;
        session->done.pass();
        for (;;)
            mine->baton.take();
    }
}

Event& record(What what, int thread, const char* call) {
    Run& r = run();
    Event event;
    event.what = what;
    event.step = what == What::Note || what == What::Runs ? 0 : ++r.step;
    event.thread = thread;
    event.call = call;
    r.events.push_back(event);
    return r.events.back();
}

std::string render(const Event& event) {
    const Run& r = run();
    auto name = [&](int index) {
        return index == kNoObject ? std::string() : r.names[static_cast<size_t>(index)];
    };
    std::string outcome;
    switch (event.what) {
    case What::Made:
        outcome = "made";
        break;
    case What::Destroyed:
        outcome = "destroyed";
        break;
    case What::Acquired:
        outcome = "acquired";
        break;
    case What::Blocked:
        outcome = "blocks: held by " + threadName(event.other);
        break;
    case What::Released:
        outcome = "released";
        break;
    case What::Busy:
        outcome = "EBUSY: held by " + threadName(event.other);
        break;
    case What::Waits:
        outcome = "waits, releasing " + name(event.object2);
        break;
    case What::Wakes:
        outcome = "wakes " + threadName(event.other);
        break;
    case What::WakesNobody:
        outcome = "wakes nobody: no waiter";
        break;
    case What::WakesAll:
        outcome = compose("wakes every waiter (%)", event.value);
        break;
    case What::TimesOut:
        outcome = "times out";
        break;
    case What::TimesOutAtOnce:
        outcome = "times out at once: no thread is left to wake it";
        break;
    case What::WakesSpuriously:
        outcome = "wakes spuriously";
        break;
    case What::Returns:
        outcome = std::string("returns ") + (event.value == ETIMEDOUT ? "ETIMEDOUT" : "0") +
                  ", holding " + name(event.object2);
        break;
    case What::Unknown:
        outcome = "never initialised";
        break;
    case What::Dead:
        outcome = compose("destroyed at step %", event.value);
        break;
    case What::Refused:
        outcome = "not allowed";
        break;
    case What::Note:
        outcome = event.text != nullptr ? event.text : "";
        if (event.value != kNoValue) outcome += compose(" %", event.value);
        break;
    case What::Log:
        outcome = "\"" + r.logs[static_cast<size_t>(event.value)] + "\"";
        break;
    case What::Runs: {
        std::string line = "        --- " + threadName(event.thread) + " runs";
        if (event.other != kNobody) line += " (preempting " + threadName(event.other) + ")";
        return line;
    }
    case What::Violation:
        return "        !!! " + r.failure;
    }
    std::string step = event.step == 0 ? std::string() : std::to_string(event.step);
    return "  " + column(step, -5) + "  " + column(threadName(event.thread), 9) + "  " +
           column(event.call, 33) + "  " + column(name(event.object), 13) + "  " + outcome;
}

// The choices made so far, without the trailing zeros: a replay takes
// option 0 wherever its schedule has run out.
std::string scheduleText() {
    std::string text;
    for (size_t i = 0; i < session->depth && i < session->choices.size(); ++i)
        text += kChoiceDigits[session->choices[i].chosen];
    const size_t last = text.find_last_not_of('0');
    return last == std::string::npos ? "0" : text.substr(0, last + 1);
}

std::string testName() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return "*";
    return std::string(test->test_suite_name()) + "." + test->name();
}

std::string trace(long executions) {
    const Run& r = run();
    std::string text = r.failed ? r.failure + "\n" : std::string();
    text += compose("execution %, schedule %, % preemptions, % spurious wake-ups\n", executions,
                    scheduleText(), r.preemptions, r.spuriousWakes);
    text += "  " + column("step", -5) + "  " + column("thread", 9) + "  " + column("call", 33) +
            "  " + column("object", 13) + "  outcome\n";
    for (const Event& event : r.events)
        text += render(event) + "\n";
    text += compose("replay this execution alone:\n  %=% % --gtest_filter=%\n", kReplayVariable,
                    scheduleText(), program_invocation_name, testName());
    return text;
}

// ---------------------------------------------------------------------------
// Scheduling decisions
// ---------------------------------------------------------------------------

// choose takes the schedule's choice among `count` options.
int choose(int count) {
    if (count <= 1) return 0;
    Session& s = *session;
    if (count > kMaxOptions)
        failRun(compose("a decision with % options, more than a schedule holds", count));
    if (s.depth < s.choices.size()) {
        Choice& choice = s.choices[s.depth];
        if (choice.count == 0) {
            if (choice.chosen >= count) {
                failRun(compose("the schedule does not fit: decision % has % options, not %",
                                s.depth + 1, count, choice.chosen + 1));
                return 0;
            }
            choice.count = count;
        } else if (choice.count != count) {
            failRun(compose("the scenario is not deterministic: decision % had % options, now %",
                            s.depth + 1, choice.count, count));
            return 0;
        }
        ++s.depth;
        return choice.chosen;
    }
    s.choices.push_back(Choice{0, count});
    ++s.depth;
    return 0;
}

bool mutexFree(const void* mutex) {
    auto found = run().objects.find(mutex);
    return found != run().objects.end() && found->second.owner == kNobody;
}

bool runnable(int index) {
    Thread& thread = run().thread(index);
    switch (thread.state) {
    case State::Ready:
        return true;
    case State::Locking:
    case State::Reacquiring:
        return mutexFree(thread.mutex);
    case State::Awaiting:
        return thread.ready();
    case State::Waiting:
    case State::Done:
        return false;
    }
    return false;
}

Object& objectAt(const void* address) {
    return run().objects.at(address);
}

void leaveQueue(int index) {
    Thread& thread = run().thread(index);
    std::vector<int>& waiters = objectAt(thread.cond).waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), index));
    thread.state = State::Reacquiring;
}

void timeOut(int index) {
    Thread& thread = run().thread(index);
    leaveQueue(index);
    thread.wake = Wake::Timeout;
    run().clock = std::max(run().clock, thread.deadline);
    Event& event = record(What::TimesOut, index, thread.waitCall);
    event.object = objectAt(thread.cond).name;
}

void wakeSpuriously(int index) {
    Thread& thread = run().thread(index);
    leaveQueue(index);
    thread.wake = Wake::Spurious;
    ++run().spuriousWakes;
    Event& event = record(What::WakesSpuriously, index, thread.waitCall);
    event.object = objectAt(thread.cond).name;
}

// Lets a blocked thread through: it takes its mutex, or leaves its await.
void letThrough(int index) {
    Thread& thread = run().thread(index);
    switch (thread.state) {
    case State::Locking: {
        Object& mutex = objectAt(thread.mutex);
        mutex.owner = index;
        thread.result = 0;
        record(What::Acquired, index, "pthread_mutex_lock").object = mutex.name;
        break;
    }
    case State::Reacquiring: {
        Object& mutex = objectAt(thread.mutex);
        mutex.owner = index;
        thread.lastWake = thread.wake;
        thread.result = thread.wake == Wake::Timeout ? ETIMEDOUT : 0;
        Event& event = record(What::Returns, index, thread.waitCall);
        event.object = objectAt(thread.cond).name;
        event.object2 = mutex.name;
        event.value = thread.result;
        break;
    }
    case State::Awaiting: {
        record(What::Note, index, thread.awaiting).text = "goes on";
        thread.ready = nullptr;
        break;
    }
    case State::Ready:
    case State::Waiting:
    case State::Done:
        break;
    }
    thread.state = State::Ready;
}

std::string deadlockReport() {
    Run& r = run();
    std::string text = "deadlock: no thread can go on and no timeout is left to choose;";
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const Thread& thread = r.threads[i];
        const std::string name = threadName(static_cast<int>(i));
        auto held = [&](const void* mutex) {
            const Object& taken = objectAt(mutex);
            return objectName(taken) + " (held by " + threadName(taken.owner) + ")";
        };
        switch (thread.state) {
        case State::Done:
            text += " " + name + " has ended;";
            break;
        case State::Locking:
            text += " " + name + " waits to lock " + held(thread.mutex) + ";";
            break;
        case State::Waiting:
            text += " " + name + " waits on " + objectName(objectAt(thread.cond)) +
                    (thread.timed ? " until its deadline, then for " + held(thread.mutex)
                                  : " with no time limit") +
                    ";";
            break;
        case State::Reacquiring:
            text += " " + name + " is woken and waits for " + held(thread.mutex) + ";";
            break;
        case State::Awaiting:
            text += " " + name + " awaits " + thread.awaiting + ";";
            break;
        case State::Ready:
            break;
        }
    }
    text.pop_back();
    return text;
}

void switchTo(int me, int next) {
    Run& r = run();
    if (next == me) return;
    // Once the next thread has its turn, this one reads nothing shared: the
    // next one may fail, and the exploring thread then sets the pool aside.
    const bool goesOn = me != kMain && r.thread(me).state != State::Done;
    Worker* mine = myWorker;
    pool[static_cast<size_t>(next)]->baton.pass();
    if (goesOn) mine->baton.take();
}

// Lists the options of the decision after a call of `me`, in their order;
// returns how many of them make progress (the rest are spurious wake-ups).
size_t listOptions(int me, bool meReady, std::vector<Option>& options) {
    Run& r = run();
    options.clear();
    if (meReady) options.push_back({Action::Continue, me});
    const int limit = bounds().preemptions;
    if (meReady && limit != kUnbounded && r.preemptions >= limit) return options.size();
    const int count = static_cast<int>(r.threads.size());
    for (int t = 0; t < count; ++t) {
        if (t != me && runnable(t)) options.push_back({Action::Run, t});
    }
    auto canWake = [&](int t) {
        const Thread& thread = r.thread(t);
        return thread.state == State::Waiting && mutexFree(thread.mutex);
    };
    for (int t = 0; t < count; ++t) {
        if (canWake(t) && r.thread(t).timed) options.push_back({Action::TimeOut, t});
    }
    const size_t progress = options.size();
    for (int t = 0; t < count && r.spuriousWakes < bounds().spuriousWakes; ++t) {
        if (canWake(t)) options.push_back({Action::WakeSpuriously, t});
    }
    return progress;
}

// The decision after a call of `me` took effect (or blocked, or `me` ended).
void schedule(int me) {
    Run& r = run();
    std::vector<Option>& options = session->options;
    const bool meReady = me != kMain && r.thread(me).state == State::Ready;
    // A way on that only a spurious wake-up opens is no way on.
    if (listOptions(me, meReady, options) == 0) {
        const bool allDone = std::all_of(r.threads.begin(), r.threads.end(),
                                         [](const Thread& t) { return t.state == State::Done; });
        if (!allDone) failRun(deadlockReport());
        session->done.pass();
        return;
    }
    const Option option = options[static_cast<size_t>(choose(static_cast<int>(options.size())))];
    if (option.action == Action::Continue) return;
    if (meReady) ++r.preemptions;
    if (option.thread != me) {
        Event& event = record(What::Runs, option.thread, "");
        event.other = meReady ? me : kNobody;
    }
    if (option.action == Action::TimeOut) timeOut(option.thread);
    if (option.action == Action::WakeSpuriously) wakeSpuriously(option.thread);
    letThrough(option.thread);
    switchTo(me, option.thread);
}

// ---------------------------------------------------------------------------
// The modelled calls' common parts
// ---------------------------------------------------------------------------

int me() {
    return role == Role::Scenario ? selfIndex : kMain;
}

// The decision after a call; setUp and tearDown make none.
void decide() {
    if (role == Role::Scenario) schedule(selfIndex);
}

// Counts a platform call of the calling thread against its bound.
void countCall() {
    if (role != Role::Scenario) return;
    Thread& thread = run().thread(selfIndex);
    if (++thread.steps > bounds().stepsPerThread) {
        failRun(compose("% runs past the step bound: more than % platform calls in one execution",
                        threadName(selfIndex), bounds().stepsPerThread));
    }
}

const char* kindName(Kind kind) {
    return kind == Kind::Mutex ? "mutex" : "condition variable";
}

// The live object at `address` that a call uses, or null (in setUp and
// tearDown, after the failure is recorded) when it is none.
Object* use(const void* address, Kind kind, const char* call) {
    Run& r = run();
    auto found = r.objects.find(address);
    if (found == r.objects.end()) {
        record(What::Unknown, me(), call);
        failRun(compose("% calls % on a % that was never initialised", threadName(me()), call,
                        kindName(kind)));
        return nullptr;
    }
    Object& object = found->second;
    if (!object.alive) {
        Event& event = record(What::Dead, me(), call);
        event.object = object.name;
        event.value = object.endedAt;
        failRun(compose("% calls % on %, which % destroyed at step %", threadName(me()), call,
                        objectName(object), threadName(object.endedBy), object.endedAt));
        return nullptr;
    }
    if (object.kind != kind) {
        failRun(compose("% calls % on %, which is a %", threadName(me()), call, objectName(object),
                        kindName(object.kind)));
        return nullptr;
    }
    return &object;
}

// A call the model does not allow, in the trace before the failure.
void refuse(const char* call, const Object& object) {
    record(What::Refused, me(), call).object = object.name;
}

int make(const void* address, Kind kind, const char* call) {
    const detail::Unmodelled inside;
    Run& r = run();
    countCall();
    Object& object = r.objects[address];
    if (object.alive) {
        refuse(call, object);
        failRun(
            compose("% calls % on %, which is alive", threadName(me()), call, objectName(object)));
        return EBUSY;
    }
    object = Object{};
    object.kind = kind;
    object.alive = true;
    std::string name;
    if (!r.label.empty()) {
        name = r.label + (kind == Kind::Mutex ? ".mutex" : ".cond");
    } else if (kind == Kind::Mutex) {
        name = "mutex#" + std::to_string(++r.unlabelledMutexes);
    } else {
        name = "cond#" + std::to_string(++r.unlabelledConds);
    }
    object.name = static_cast<int>(r.names.size());
    r.names.push_back(name);
    record(What::Made, me(), call).object = object.name;
    decide();
    return 0;
}

int end(const void* address, Kind kind, const char* call) {
    const detail::Unmodelled inside;
    Run& r = run();
    countCall();
    Object* object = use(address, kind, call);
    if (object == nullptr) return EINVAL;
    const std::string who = threadName(me());
    if (kind == Kind::Mutex && object->owner != kNobody) {
        refuse(call, *object);
        failRun(compose("% destroys % while % holds it", who, objectName(*object),
                        threadName(object->owner)));
        return EBUSY;
    }
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const Thread& thread = r.threads[i];
        const bool inWait = thread.state == State::Waiting || thread.state == State::Reacquiring;
        const bool uses = kind == Kind::Mutex ? (thread.state == State::Locking || inWait) &&
                                                    thread.mutex == address
                                              : inWait && thread.cond == address;
        if (uses) {
            refuse(call, *object);
            failRun(compose("% destroys % while % waits % it", who, objectName(*object),
                            threadName(static_cast<int>(i)), kind == Kind::Mutex ? "for" : "on"));
            return EBUSY;
        }
    }
    object->alive = false;
    object->endedBy = me();
    record(What::Destroyed, me(), call).object = object->name;
    object->endedAt = r.step;
    decide();
    return 0;
}

long long nanosOf(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

}  // namespace

// ---------------------------------------------------------------------------
// The modelled calls
// ---------------------------------------------------------------------------

namespace model {

bool modelled() {
    return role != Role::Outside && !insideChecker;
}

int mutexInit(const void* mutex) {
    return make(mutex, Kind::Mutex, "pthread_mutex_init");
}

int mutexDestroy(const void* mutex) {
    return end(mutex, Kind::Mutex, "pthread_mutex_destroy");
}

int mutexLock(const void* address) {
    const detail::Unmodelled inside;
    countCall();
    Object* mutex = use(address, Kind::Mutex, "pthread_mutex_lock");
    if (mutex == nullptr) return EINVAL;
    const int self = me();
    if (mutex->owner == self) {
        refuse("pthread_mutex_lock", *mutex);
        failRun(compose("% locks %, which it holds already: it would wait forever",
                        threadName(self), objectName(*mutex)));
        return EDEADLK;
    }
    if (mutex->owner == kNobody) {
        mutex->owner = self;
        record(What::Acquired, self, "pthread_mutex_lock").object = mutex->name;
        decide();
        return 0;
    }
    if (role != Role::Scenario) {
        refuse("pthread_mutex_lock", *mutex);
        failRun(compose("% would block: % is held by %", threadName(self), objectName(*mutex),
                        threadName(mutex->owner)));
        return EDEADLK;
    }
    Event& event = record(What::Blocked, self, "pthread_mutex_lock");
    event.object = mutex->name;
    event.other = mutex->owner;
    Thread& thread = run().thread(self);
    thread.state = State::Locking;
    thread.mutex = address;
    decide();
    return thread.result;
}

int mutexTrylock(const void* address) {
    const detail::Unmodelled inside;
    countCall();
    Object* mutex = use(address, Kind::Mutex, "pthread_mutex_trylock");
    if (mutex == nullptr) return EINVAL;
    const int self = me();
    int result = 0;
    if (mutex->owner == kNobody) {
        mutex->owner = self;
        record(What::Acquired, self, "pthread_mutex_trylock").object = mutex->name;
    } else {
        Event& event = record(What::Busy, self, "pthread_mutex_trylock");
        event.object = mutex->name;
        event.other = mutex->owner;
        result = EBUSY;
    }
    decide();
    return result;
}

int mutexUnlock(const void* address) {
    const detail::Unmodelled inside;
    countCall();
    Object* mutex = use(address, Kind::Mutex, "pthread_mutex_unlock");
    if (mutex == nullptr) return EINVAL;
    const int self = me();
    if (mutex->owner != self) {
        refuse("pthread_mutex_unlock", *mutex);
        failRun(compose("% unlocks %, which % holds", threadName(self), objectName(*mutex),
                        threadName(mutex->owner)));
        return EPERM;
    }
    mutex->owner = kNobody;
    record(What::Released, self, "pthread_mutex_unlock").object = mutex->name;
    decide();
    return 0;
}

int condInit(const void* cond) {
    return make(cond, Kind::Cond, "pthread_cond_init");
}

int condDestroy(const void* cond) {
    return end(cond, Kind::Cond, "pthread_cond_destroy");
}

int condWait(const void* condAddress, const void* mutexAddress, const timespec* deadline) {
    const detail::Unmodelled inside;
    const char* call = deadline != nullptr ? "pthread_cond_timedwait" : "pthread_cond_wait";
    countCall();
    Object* cond = use(condAddress, Kind::Cond, call);
    Object* mutex = cond != nullptr ? use(mutexAddress, Kind::Mutex, call) : nullptr;
    if (mutex == nullptr) return EINVAL;
    const int self = me();
    const std::string who = threadName(self);
    if (mutex->owner != self) {
        refuse(call, *cond);
        failRun(compose("% waits on % with %, which % holds", who, objectName(*cond),
                        objectName(*mutex), threadName(mutex->owner)));
        return EPERM;
    }
    if (!cond->waiters.empty() && cond->waitMutex != mutexAddress) {
        refuse(call, *cond);
        failRun(compose("% waits on % with %, while others wait on it with %", who,
                        objectName(*cond), objectName(*mutex),
                        objectName(objectAt(cond->waitMutex))));
        return EINVAL;
    }
    Thread& thread = run().thread(self);
    if (role != Role::Scenario) {
        if (deadline == nullptr) {
            refuse(call, *cond);
            failRun(compose("% waits on % with no time limit, and no thread is left to wake it",
                            who, objectName(*cond)));
            return EINVAL;
        }
        run().clock = std::max(run().clock, nanosOf(*deadline));
        thread.lastWake = Wake::Timeout;
        Event& event = record(What::TimesOutAtOnce, self, call);
        event.object = cond->name;
        return ETIMEDOUT;
    }
    mutex->owner = kNobody;
    cond->waiters.push_back(self);
    cond->waitMutex = mutexAddress;
    thread.state = State::Waiting;
    thread.cond = condAddress;
    thread.mutex = mutexAddress;
    thread.waitCall = call;
    thread.timed = deadline != nullptr;
    thread.deadline = deadline != nullptr ? nanosOf(*deadline) : 0;
    thread.wake = Wake::None;
    Event& event = record(What::Waits, self, call);
    event.object = cond->name;
    event.object2 = mutex->name;
    decide();
    return thread.result;
}

// Before a signal or broadcast reaches its waiters, some of them may have
// left the queue already: timed waiters that timed out, and (before a signal)
// waiters that woke spuriously. Each such set is offered once, its members in
// rising order of (thread, kind).
namespace {

// The waiters that may have left the queue before a signal or broadcast
// reaches it, as keys above `next`: 2 * thread for a timeout, one more for a
// spurious wake-up (before a signal only), in rising order.
std::vector<int> earlyLeavers(const Object& cond, bool all, int next) {
    Run& r = run();
    std::vector<int> early;
    for (int waiter : cond.waiters) {
        if (r.thread(waiter).timed && 2 * waiter >= next) early.push_back(2 * waiter);
        if (!all && r.spuriousWakes < bounds().spuriousWakes && 2 * waiter + 1 >= next) {
            early.push_back(2 * waiter + 1);
        }
    }
    std::sort(early.begin(), early.end());
    return early;
}

// Returns the thread a signal woke, or kNobody; for a broadcast, how many.
int wakeWaiters(Object* cond, bool all) {
    Run& r = run();
    std::vector<int>& waiters = cond->waiters;
    int next = 0;  // the lowest key an early leaver may still have
    while (!waiters.empty()) {
        const int direct = all ? 1 : static_cast<int>(waiters.size());
        const std::vector<int> early = earlyLeavers(*cond, all, next);
        const int pick = choose(direct + static_cast<int>(early.size()));
        if (pick < direct) {
            const std::vector<int> woken =
                all ? waiters : std::vector<int>{waiters[static_cast<size_t>(pick)]};
            for (int waiter : woken) {
                leaveQueue(waiter);
                r.thread(waiter).wake = all ? Wake::Broadcast : Wake::Signal;
            }
            return all ? static_cast<int>(woken.size()) : woken.front();
        }
        const int key = early[static_cast<size_t>(pick - direct)];
        if (key % 2 == 0) {
            timeOut(key / 2);
        } else {
            wakeSpuriously(key / 2);
        }
        next = key + 1;
    }
    return all ? 0 : kNobody;
}

}  // namespace

int condSignal(const void* address) {
    const detail::Unmodelled inside;
    countCall();
    Object* cond = use(address, Kind::Cond, "pthread_cond_signal");
    if (cond == nullptr) return EINVAL;
    const int woken = wakeWaiters(cond, false);
    Event& event =
        record(woken != kNobody ? What::Wakes : What::WakesNobody, me(), "pthread_cond_signal");
    event.object = cond->name;
    event.other = woken;
    decide();
    return 0;
}

int condBroadcast(const void* address) {
    const detail::Unmodelled inside;
    countCall();
    Object* cond = use(address, Kind::Cond, "pthread_cond_broadcast");
    if (cond == nullptr) return EINVAL;
    const int woken = wakeWaiters(cond, true);
    Event& event =
        record(woken > 0 ? What::WakesAll : What::WakesNobody, me(), "pthread_cond_broadcast");
    event.object = cond->name;
    event.value = woken;
    decide();
    return 0;
}

void readClock(timespec* time) {
    const long long now = run().clock;
    time->tv_sec = static_cast<time_t>(now / kNanosPerSecond);
    time->tv_nsec = static_cast<long>(now % kNanosPerSecond);
}

void log(const char* text) {
    const detail::Unmodelled inside;
    Run& r = run();
    Event& event = record(What::Log, me(), "__android_log_print");
    event.value = static_cast<long>(r.logs.size());
    r.logs.emplace_back(text);
    ++r.thread(me()).logLines;
}

}  // namespace model

// ---------------------------------------------------------------------------
// For the scenarios' code
// ---------------------------------------------------------------------------

int self() {
    return role == Role::Scenario ? selfIndex : kMain;
}

std::string nameOf(int index) {
    return threadName(index);
}

long stamp() {
    return ++run().stamps;
}

namespace detail {

Unmodelled::Unmodelled() : before_(insideChecker) {
    insideChecker = true;
}

Unmodelled::~Unmodelled() {
    insideChecker = before_;
}

void fail(const std::string& message) {
    const Unmodelled unmodelled;
    failRun(message);
}

}  // namespace detail

void note(const char* call, const char* outcome, long value) {
    const detail::Unmodelled inside;
    Event& event = record(What::Note, me(), call);
    event.text = outcome;
    event.value = value;
}

void await(std::function<bool()> ready, const char* what) {
    const detail::Unmodelled inside;
    if (role != Role::Scenario) {
        if (!ready())
            failRun(compose("% awaits %, which no thread is left to bring about", "main", what));
        return;
    }
    countCall();
    Thread& thread = run().thread(selfIndex);
    if (ready()) {
        record(What::Note, selfIndex, what).text = "goes on at once";
    } else {
        record(What::Note, selfIndex, what).text = "waits";
        thread.state = State::Awaiting;
        thread.ready = std::move(ready);
        thread.awaiting = what;
    }
    decide();
}

void label(const char* name) {
    run().label = name != nullptr ? name : "";
}

bool holds(const void* mutex) {
    auto found = run().objects.find(mutex);
    return found != run().objects.end() && found->second.alive && found->second.owner == me();
}

Wake lastWake() {
    return run().thread(me()).lastWake;
}

int logLines() {
    return run().thread(me()).logLines;
}

// ---------------------------------------------------------------------------
// Exploration
// ---------------------------------------------------------------------------

namespace {

void* workerMain(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    myWorker = worker;
    for (;;) {
        worker->baton.take();
        role = Role::Scenario;
        selfIndex = worker->index;
        run().scenario->run(worker->index);
        {
            const detail::Unmodelled inside;
            Thread& thread = run().thread(worker->index);
            thread.state = State::Done;
            record(What::Note, worker->index, "(end)").text = "the thread's body returns";
            // Hands the turn on, or to the exploring thread when this was the
            // last one; this thread touches nothing shared afterwards.
            schedule(worker->index);
        }
        role = Role::Outside;
    }
    return nullptr;
}

void resetRun(Run& r, size_t threads) {
    r.scenario = nullptr;
    r.threads.assign(threads, Thread{});
    r.main = Thread{};
    r.objects.clear();
    r.names.clear();
    r.logs.clear();
    r.label.clear();
    r.unlabelledMutexes = 0;
    r.unlabelledConds = 0;
    r.step = 0;
    r.stamps = 0;
    r.preemptions = 0;
    r.spuriousWakes = 0;
    r.clock = kClockStart;
    r.events.clear();
    r.failed = false;
    r.failure.clear();
}

void runOnce(Session& s) {
    Run& r = s.run;
    resetRun(r, s.plan->threads.size());
    s.depth = 0;
    std::unique_ptr<Scenario> scenario = s.plan->make();
    r.scenario = scenario.get();

    role = Role::Alone;
    scenario->setUp();
    role = Role::Outside;
    if (!r.failed) {
        {
            const detail::Unmodelled inside;
            schedule(kMain);
        }
        s.done.take();
    }
    if (!r.failed) {
        role = Role::Alone;
        scenario->tearDown();
        // The first made of those left alive, whatever their addresses.
        const Object* alive = nullptr;
        for (const auto& entry : r.objects) {
            if (entry.second.alive && (alive == nullptr || entry.second.name < alive->name)) {
                alive = &entry.second;
            }
        }
        if (alive != nullptr) {
            failRun(
                compose("% is still alive at the end: nothing destroyed it", objectName(*alive)));
        }
        role = Role::Outside;
    }
    if (!r.failed && !s.replaying && s.depth != s.choices.size()) {
        failRun(compose("the scenario is not deterministic: it made % decisions, before %", s.depth,
                        s.choices.size()));
    }
    if (r.failed) {
        // Threads of a failed execution may still hold pointers into it.
        abandonedScenarios.push_back(std::move(scenario));
        for (Worker* worker : pool)
            abandonedWorkers.push_back(worker);
        pool.clear();
    }
}

// Moves the schedule on to the next one, depth first; false when none is left.
bool advance(std::vector<Choice>& choices) {
    while (!choices.empty() && choices.back().chosen + 1 >= choices.back().count)
        choices.pop_back();
    if (choices.empty()) return false;
    ++choices.back().chosen;
    return true;
}

bool parseSchedule(const char* text, std::vector<Choice>& choices) {
    const std::string digits(kChoiceDigits);
    for (const char* c = text; *c != '\0'; ++c) {
        const size_t at = digits.find(*c);
        if (at == std::string::npos) return false;
        choices.push_back(Choice{static_cast<int>(at), 0});
    }
    return true;
}

}  // namespace

Outcome explore(const Plan& plan) {
    Outcome outcome;
    Session s;
    s.plan = &plan;
    // Read on the exploring thread before any scenario thread runs.
    const char* replay = std::getenv(kReplayVariable);  // NOLINT(concurrency-mt-unsafe)
    if (replay != nullptr && *replay != '\0') {
        s.replaying = true;
        if (!parseSchedule(replay, s.choices)) {
            outcome.failed = true;
            outcome.report = std::string(kReplayVariable) + " holds no schedule: " + replay;
            return outcome;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    session = &s;
    ensureWorkers(plan.threads.size());
    const OneProcessor processor;
    for (;;) {
        runOnce(s);
        ++outcome.executions;
        if (s.run.failed || s.replaying || !advance(s.choices)) break;
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.failed = s.run.failed;
    if (s.run.failed || s.replaying) outcome.report = trace(outcome.executions);
    if (s.replaying) static_cast<void>(std::fputs(outcome.report.c_str(), stdout));
    session = nullptr;
    return outcome;
}

}  // namespace interleave
