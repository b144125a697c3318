// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// zylo_check.h - every interleaving of your own threaded code, explored.
//
// What a check is. explore(options, body) runs `body` as the first thread of
// an execution, and every thread it starts (zylThreadCreate, std::thread,
// pthread_create) as further threads of it, under a scheduler of the
// checker's own. Exactly one of those threads runs at a time. Each time a
// thread makes a call of the platform that the checker models (see below),
// the scheduler decides which thread runs next; it also decides what the
// platform leaves open: which waiter a wake-up reaches, whether a timed wait
// times out, whether a condition wait wakes spuriously. explore runs the body
// again and again, afresh each time, until every combination of those
// decisions within the bounds of the options has been tried (by default one
// of each class of equivalent ones: see Search), one execution after another,
// in the same order on every run and every machine. The code
// under test is your own, unchanged: nothing is swapped for a special type.
//
// What is modelled. Each of these is a scheduling point, keyed by the object
// it acts on and checked for that object's lifetime:
//   - mutexes: pthread_mutex_init, _destroy, _lock, _trylock, _unlock,
//     _timedlock, _clocklock, and so every zylMutex* call, std::mutex,
//     std::timed_mutex and std::recursive_timed_mutex (a timed lock of a held
//     mutex is either granted or times out, on the virtual clock);
//   - read-write locks: pthread_rwlock_init, _destroy, _rdlock, _tryrdlock,
//     _timedrdlock, _clockrdlock, _wrlock, _trywrlock, _timedwrlock,
//     _clockwrlock, _unlock, and so std::shared_mutex and
//     std::shared_timed_mutex; a read lock waits only while a writer holds
//     the lock, as the platform's default lock does;
//   - semaphores: sem_init, _destroy, _wait, _trywait, _timedwait,
//     _clockwait, _post, _getvalue (unnamed ones; a timed wait at 0 either
//     is posted or times out, on the virtual clock);
//   - barriers and spin locks: pthread_barrier_init, _destroy, _wait (the
//     last thread to come gets PTHREAD_BARRIER_SERIAL_THREAD and lets the
//     others out); pthread_spin_init, _destroy, _lock, _trylock, _unlock (a
//     spin lock is modelled as a mutex whose relock waits for ever);
//   - condition variables: pthread_cond_init, _destroy, _wait, _timedwait,
//     _clockwait, _signal, _broadcast, and so zylCondition*, zylSignal*,
//     zylBarrier* and std::condition_variable, timed waits included;
//   - threads: pthread_create, _join, _detach, _exit, and so zylThread* and
//     std::thread; pthread_once, and so libstdc++'s std::call_once (libc++'s
//     looks at its flag with an atomic load first; a caller that comes
//     while another runs the routine waits for it; a routine that throws
//     leaves the next caller to run it; the once controls of the C++ and C
//     runtimes' own libraries are left to the platform);
//   - the futex: syscall(SYS_futex, ...) with FUTEX_WAIT, FUTEX_WAKE,
//     FUTEX_WAIT_BITSET and FUTEX_WAKE_BITSET, private or not, timed or not
//     (relative for FUTEX_WAIT, absolute for FUTEX_WAIT_BITSET, on the
//     monotonic clock or with FUTEX_CLOCK_REALTIME the realtime one), and so
//     what the GNU C++ runtime builds on it: std::future and std::promise,
//     std::atomic's wait and notify, std::latch, std::barrier,
//     std::counting_semaphore and std::jthread's stop token. A wait whose
//     word differs returns EAGAIN, as the kernel's does; a wake reaches its
//     waiters oldest first; other futex operations fail the execution at
//     once (Failure::NotModelled), and every other system call goes to the
//     platform;
//   - time: clock_gettime on every clock, gettimeofday, time, timespec_get
//     and clock read a virtual clock, and so std::chrono's system_clock and
//     steady_clock; sleep, usleep, nanosleep and clock_nanosleep (relative
//     or absolute) sleep on it, and so std::this_thread::sleep_for and
//     sleep_until; and sched_yield. In every execution the realtime clocks
//     start at 2023-11-14 22:13:20 UTC and the monotonic ones at 100000 s;
//     CPU-time clocks stand at 0. A deadline past the clock's end, 238 years
//     into an execution (in 2262 on the realtime clocks, where a 64-bit count
//     of nanoseconds ends), never comes: a timed wait until then has no time
//     limit, and a sleep until then is a deadlock.
// Also taken over, but no scheduling point since no other thread can tell when
// they happen: pthread_self and the calls on a thread's handle (a modelled
// thread's pthread_t is made up, the same in every execution and its own
// alone: pthread_setname_np and pthread_getname_np keep a name per thread,
// first its creator's; pthread_getattr_np gives the stack it runs on;
// pthread_getcpuclockid a CPU-time clock; pthread_kill asks with signal 0
// whether the thread is there, and sends a signal to the calling thread
// itself), sysconf (_SC_NPROCESSORS_ONLN and _CONF), get_nprocs, and the
// platform log (__android_log_print), whose lines are captured and shown in
// the trace; and what would end the process (a fault
// signal, std::terminate, abort, exit and its kin), which fails the
// execution instead (Failure::Crash, Failure::Exit). Just before a call that
// can block takes effect (a lock, a wait, a join), another thread may run
// too, so that code which touches plain shared data right before such a call
// is explored.
//
// What is not. Plain memory and atomics are no scheduling points: the data a
// thread reads and writes between two modelled calls is seen by the others
// only at those calls, in program order, and the default search takes two
// such accesses to commute. So an order of them that only a switch between
// modelled calls shows (a lost update on an int read before a lock and
// written after it, a flag checked on an atomic before a mutex is taken) is
// not explored, and a pass does not cover it: Result::notSeen and the summary
// line say so. ThreadSanitizer finds data races on plain data, but not such
// an order on atomics (the checker does not run under it).
//
// Built for the check. Code compiled with the compiler's thread-sanitizer
// instrumentation (-fsanitize=thread) and linked without its runtime, with
// the checker's heap bookkeeping (see docs/checking-your-code.md), is seen
// between modelled calls: every atomic operation is a scheduling point, in
// sequentially consistent interleavings (orders weaker than that, which
// relaxed or acquire-release code may show on Arm, are not explored, and a
// weak compare-exchange does not fail spuriously), every plain read and
// write is part of what its step touches, and two accesses of two threads to
// the same memory, one a write, that no mutex, thread start or join, or
// release and acquire atomic orders, fail the execution as a data race. A
// load that reads again what the same thread's last atomic load read is a
// spin, and yields. memcpy, memset and memmove calls are not seen. A thread
// that spins without a modelled call, or blocks in a call the checker does
// not take over (a pipe, a socket), is reported as such after
// Options::stallSeconds; it cannot be explored.
//
// Rules for the body. It must do the same thing for the same decisions: no
// real randomness, no real time, no state carried from one execution to the
// next (use choose() for inputs that vary). Every thread it starts must end.
// Checks inside it use expect(), not a test framework's assertions.
//
// Results. explore returns a Result and prints its summary line, such as
//   zylo::check: queue: passed, every execution explored (480 executions,
//   0.02 s); not seen: plain data and atomics between modelled calls
// (zylo_check_gtest.h runs it quietly as one GoogleTest assertion, which
// shows the summary, and a failure's report, once.)
// A failure's report holds the property that failed, the trace of the
// execution that broke it, and a token with the command that replays that
// execution alone: the same program run with ZYLO_CHECK_REPLAY=<token>. The
// token, such as 764fc764-8-00001-sx, holds a hash of the check's name, the
// preemption bound where it is not the options' (P1-, PU-), the execution's
// number of decisions, the choice at each, and a checksum over all of that.
// The same execution can also be written as a timeline file, for a trace
// viewer (ui.perfetto.dev, "Open trace file"; chrome://tracing, "Load"): a
// path in Options::timelineFile or ZYLO_CHECK_TIMELINE asks for it. The file,
// in the JSON trace-event format, has a lane per thread, named as in the
// trace; a slice per call, named as the trace writes it, with its result in
// its args; under a call that blocks or waits, a "blocked" slice for the span
// its thread could not go on (to the end, for a thread still blocked there);
// an instant where a thread preempts another; and the failure marked across
// the lanes, named by its kind, with the message. Its time axis counts steps,
// one millisecond each, since the virtual clock stands still over most of
// them; each slice's args hold the virtual time. The report's last line says
// where the file went, or why it could not be written, which changes nothing
// else about the check.
//
// The checker is a library of its own, libzylo_check, for test programs on
// Linux hosts; it links with any test framework and depends on none. It
// takes over the platform calls of the program it is linked into, so link it
// only into test programs, and not together with another layer that defines
// the same calls.

#ifndef ZYLO_CHECK_H
#define ZYLO_CHECK_H

#include <functional>
#include <string>

namespace zylo {
namespace check {

// A bound that is not applied.
constexpr int kUnbounded = -1;
// A preemption bound raised one by one: the exploration runs with 0, then 1,
// 2, ... preemptions, each complete before the next, until no bound cuts it or
// the budget runs out.
constexpr int kIncreasing = -2;

// How explore chooses its executions.
enum class Search {
    // One execution of each class of equivalent ones. Two executions are
    // equivalent when one turns into the other by swapping neighbouring steps
    // of different threads that act on different objects (two mutexes, a
    // mutex and a condition variable nobody else uses, ...): they give every
    // thread the same results. The schedules are chosen by dynamic
    // partial-order reduction with source sets and sleep sets; the model's own
    // decisions (which waiter a wake-up reaches, a timeout, a spurious
    // wake-up, choose()) are all tried, as in Plain. Under a preemption bound
    // it reaches every outcome Plain reaches at that bound: it explores one
    // execution of each class that the bound allows, without sleep sets
    // (which would stand for executions beyond the bound), so a bounded
    // reduced search costs more than an unbounded one of a small program. Plain data the threads
    // share outside any mutex is not seen: a write and a read of it are taken
    // to commute, so only one of their orders is explored (a data race, which
    // ThreadSanitizer reports; Plain explores both).
    Reduced,
    // Every schedule within the bounds, equivalent ones included, depth first:
    // what Reduced is measured against. As in Reduced, a thread about to lock
    // a mutex another holds, or to join a thread still running, waits before
    // the call until it can go through, rather than blocking in it: the two
    // give the same outcomes, and the searches then share their decisions.
    Plain,
    // Random schedules (probabilistic concurrency testing): Options::runs
    // executions, each with random thread priorities and depth - 1 points at
    // which the running thread's priority drops; the highest-priority thread
    // that can go on runs, with no preemption bound. A bug that needs `depth`
    // ordered steps is found by one run with at least the probability the
    // summary line states. A timed waiter times out when its priority is the
    // highest; spurious wake-ups are not taken; which waiter a wake-up
    // reaches and choose() are drawn uniformly. For programs too large to
    // explore.
    Random,
};

// The memory model of the atomics of code built for the check.
enum class MemoryModel {
    // The C++ memory model: a load may read any store the model lets it read
    // there, not only the newest one (a relaxed or acquire load an older
    // store that nothing orders before it), and a store may take its place
    // before another in its atomic's modification order where nothing
    // orders the two, so the outcomes that relaxed and acquire-release code
    // shows on Arm are explored. Sequentially consistent operations and
    // fences also keep to one order of them all.
    Cxx,
    // Sequential consistency: the interleavings of the atomics, each load
    // reading the newest store. Fewer executions, and no weak outcome seen.
    Sequential,
};

// Options: the bounds of the exploration, its budget and the modelled machine.
struct Options {
    // The check's name, in the summary line and the replay token. The token
    // tells checks apart by their names only: give each check of a program
    // its own.
    std::string name = "check";

    // Bounds. An execution stays within them or is not explored.
    // Preemptions: switches away from a thread that could have gone on (a
    // switch at a block or a thread's end is free). kUnbounded, the default,
    // explores every interleaving: the strongest claim a pass can make, and
    // with the reduced search the cheapest too (three threads taking one
    // mutex twice each: 90 executions unbounded, 1,431 at a bound of 2,
    // 10,395 at 3). A bound (most concurrency bugs need one to three preemptions) is
    // for programs too large for that: the verdict then says it cut the
    // search. kIncreasing explores with 0, 1, 2, ... in turn, each bound
    // complete before the next, so that a failure is reported from the first
    // bound that shows it, the fewest preemptions that do, in either search.
    int preemptions = kUnbounded;
    // Spurious wake-ups of condition waits per execution, over all threads.
    int spuriousWakeups = 1;
    // What one thread may do in one execution: modelled calls, library
    // calls and log lines, counted together. A thread that does more fails
    // the execution (Failure::Livelock where it only waits, else
    // Failure::CallBound), so an execution holds a bounded number of events
    // and its report a bounded trace, whatever loop the code is in.
    int callsPerThread = 1000;

    // Budget. When it runs out the verdict is BudgetExhausted, never a pass
    // (with kIncreasing, once a bound was explored completely, the verdict is
    // CompleteWithinBounds up to that bound). 0 leaves that part of the
    // budget unlimited. maxExecutions bounds the work of the check, so it
    // counts every execution run, in every search: those explored
    // (Result::executions) and those the reduced search only finishes, as
    // equivalent to one explored; with kIncreasing, those of every bound;
    // split among processes (see workers), those of every process, but not
    // the split's first look at each of its subtrees (one execution per
    // subtree, and the first of them once more, before the processes
    // start). The summary line says how many of each it counted: "the
    // budget of 100 executions ran out after 71 executions explored and 29
    // finished as equivalent ones". A check
    // in CI is bounded by executions, with maxSeconds 0: a budget of seconds
    // makes its verdict depend on the machine's load, a count of executions
    // does not.
    long maxExecutions = 0;
    double maxSeconds = 60;

    // The search, and for Search::Random its bug depth (at least 1), its
    // number of runs and the seed of its choices: the same seed gives the
    // same runs.
    Search search = Search::Reduced;
    int depth = 3;
    long runs = 1000;
    unsigned long long seed = 1;

    // The modelled machine: what sysconf(_SC_NPROCESSORS_ONLN), get_nprocs
    // and so zylNumberOfCores report; the memory model of the atomics of
    // code built for the check (code that is not has no atomics the checker
    // sees).
    int processors = 4;
    MemoryModel memory = MemoryModel::Cxx;

    // A thread that makes no modelled call for this long (real time) is taken
    // to block outside the model or to spin, and ends the run. A watchdog
    // thread tells so, and ends the stalled execution with SIGURG to the
    // exploring thread: a program under check should not rely on that
    // signal while it explores.
    double stallSeconds = 3;

    // Processes that explore at once. 0 explores in this process, as one
    // search. 1 and above split the tree of executions into subtrees by a
    // fixed rule, which does not depend on the number, and explore them in
    // that many forked processes: the executions counted, the verdict and a
    // failure with its token are then the same for 1, 2 or 16 workers, and
    // the token replays in this process as any other. Split, the plain
    // search counts as many executions as unsplit; the reduced search can
    // count more than unsplit (a few decisions at the top have every option
    // explored), with the same verdict. A replay and the random
    // search always run in this process.
    int workers = 0;

    // Whether a platform object made by an init (a mutex, condition
    // variable, read-write lock, semaphore, barrier or spin lock) and never
    // destroyed fails the execution as a leak. C programs often never
    // destroy a mutex they initialised; false leaves those out, so that
    // such a program's other failures show, and the summary line of a pass
    // ends with "not checked: platform objects never destroyed". A thread
    // neither joined nor released is a leak either way: it is no object
    // left to the platform but code that may still run.
    bool objectLeaks = true;

    // The trace shows a library call (zylSignalWait(done, 100)) as one line
    // with its result; true also shows the platform calls underneath it.
    bool platformCalls = false;
    // A path to write the failing execution to as a timeline file, for a
    // trace viewer (see "Results" above), and a replayed one, pass or fail;
    // created or truncated. Set, it wins over ZYLO_CHECK_TIMELINE; empty,
    // that variable's path is taken, if it holds one.
    std::string timelineFile;
    // Print the summary line (and a failure's report) to standard output.
    bool print = true;
    // While a search runs for more than two seconds, write a line to
    // standard error every five: the executions so far, their rate and the
    // preemption bound in force. On a terminal each overwrites the last, and
    // the last is cleared when the search ends. Not for a replay, nor for
    // the split search's processes.
    bool progress = true;
};

// What an exploration found.
enum class Verdict {
    // Every execution was explored, and none failed.
    Complete,
    // Every execution within the bounds was explored, and none failed; a
    // bound left some out (Result::cutBy names it).
    CompleteWithinBounds,
    // The budget ran out first: no failure seen, and no pass either.
    BudgetExhausted,
    // Search::Random: every run passed. Not a proof: Result::chance says how
    // likely a bug of the options' depth would have been found.
    Sampled,
    // An execution failed (Result::failure says how).
    Failed,
};

// How an execution failed.
enum class Failure {
    None,
    // expect() was given false.
    Expectation,
    // A modelled thread let an exception out of its body.
    Exception,
    // No thread can go on: each blocked thread, what it waits for and who
    // holds that are in the report (the cycle, for mutexes taken in
    // opposite orders).
    Deadlock,
    // A thread made more than Options::callsPerThread modelled calls, in a
    // loop whose rounds kept having an effect (a store, a lock, a post): a
    // counter that grows for ever, or a body longer than the bound allows.
    CallBound,
    // A platform object used against its rules: relocking a default mutex,
    // an unlock by a thread that does not hold it, a destroy while held or
    // waited on, a use before init or after destroy, a second join, a join
    // of a released thread, a wait with a mutex not held.
    Misuse,
    // At the end of an execution: a thread neither joined nor released, or a
    // platform object never destroyed (unless Options::objectLeaks is
    // false), each with the step that made it.
    Leak,
    // A modelled thread made no modelled call for Options::stallSeconds: it
    // blocks in a call the checker does not take over, or spins.
    Stalled,
    // The same decisions led to different calls: the body depends on
    // something outside the model (real time, randomness, state left over).
    NotDeterministic,
    // ZYLO_CHECK_REPLAY holds a token that does not fit this check: refused
    // before anything ran (mistyped, truncated, not a token), or replayed to
    // an execution that is not the token's (a decision with fewer options
    // than the token's number, or an end before the token's decisions did).
    WrongToken,
    // A modelled thread crashed: a fault signal (SIGSEGV, SIGBUS, SIGFPE,
    // SIGILL, SIGABRT from a failed assert), named in the message with, for a
    // fault of an instruction, its function and source line; a call of
    // abort(); or std::terminate, such as a std::thread destroyed while
    // still joinable. The process goes on, and the report has the trace up
    // to the crash. Before anything else the token is written to standard
    // error, in case the crash leaves nothing else working. With
    // Options::workers, a process of the split search that dies (killed, or
    // crashed where no report could be made) is a crash too, with the token
    // of the subtree it was exploring.
    Crash,
    // A modelled thread called exit, _exit, _Exit or quick_exit: the process
    // does not end there; the execution fails, and the message gives the
    // call and its status.
    Exit,
    // In code built for the check: two accesses to the same memory by two
    // threads, at least one a write, that nothing orders (no mutex, no
    // thread start or join, no atomic with release and acquire between
    // them). The message names the memory and both accesses, each by its
    // source line and the step it came after; the report adds each one's
    // function and the calls that led there, with their lines.
    DataRace,
    // A modelled thread made a call that can block and that the checker does
    // not take over, named in the message: a futex operation other than wait
    // and wake, poll, select and epoll waits (with a timeout), pause and the
    // signal waits, and the C11 threads calls (thrd_*, mtx_lock, cnd_wait).
    // It fails at once, where it would otherwise stall the exploration. So
    // does a call on another modelled thread's handle that the checker does
    // not model: its affinity or scheduling, a signal to it, pthread_cancel,
    // pthread_tryjoin_np and the timed joins.
    NotModelled,
    // Every thread that has not ended waits in a loop that can only repeat
    // itself (its rounds read what they read before, from the same stores,
    // and yield or poll), and no thread's time can come: nothing will ever
    // change. Found when one of them reaches Options::callsPerThread; the
    // message names each waiting thread and the memory its loop reads.
    Livelock,
    // The checker could not get what it runs a modelled thread with: a
    // worker thread with the stack the thread asked for (its attributes'
    // size, or the platform's default), or the stall watch's thread, since
    // the process is out of memory or threads (a limit on its address
    // space, a stack size no machine has). The message names the thread and
    // the stack. That check alone fails; the program goes on.
    OutOfResources,
};

struct Result {
    Verdict verdict = Verdict::Complete;
    Failure failure = Failure::None;
    // Explored, the failing one included; an execution the reduced search
    // finds equivalent to an explored one on the way is finished, not counted
    // here (the budget counts it: Options::maxExecutions).
    long executions = 0;
    double seconds = 0;  // real time taken
    // For CompleteWithinBounds: every bound and rule that left schedules
    // out, comma-separated: "preemptions 2", "spurious wake-ups 1", "no
    // timeout twice where nothing changed" (a timed waiter or sleeper times
    // out again in the same call on the same object only once another thread
    // has acted on that object, or on the clock for a sleep, or when no other
    // thread can get anywhere), "a yield lets another thread run" (a thread
    // that yields does not go on while another can get anywhere). A thread
    // stopped before a lock of a held mutex or a join of a running thread
    // gets nowhere until the call can go through.
    std::string cutBy;
    // With kIncreasing and a CompleteWithinBounds verdict: the largest
    // preemption bound explored completely (the summary line says "complete
    // up to k preemptions"); otherwise kUnbounded.
    int completeUpTo = kUnbounded;
    // Search::Random: the most threads and steps (turn decisions with more
    // than one option) one run had, and the least probability of finding a
    // bug of the options' depth in one run, 1 / (threads * steps^(depth - 1)),
    // and in all the runs made, 1 - (1 - chancePerRun)^executions.
    int threads = 0;
    long steps = 0;
    double chancePerRun = 0;
    double chance = 0;
    // For a failure: the property that failed, in one line.
    std::string message;
    // For a failure: the message, the trace of the failing execution, the
    // token and the command that replays it.
    std::string report;
    // For a pass: what the executions explored did not show, which the pass
    // does not cover ("plain data and atomics between modelled calls": see
    // "What is not" above). The summary line ends with it.
    std::string notSeen;
    // The token of the failing execution, for ZYLO_CHECK_REPLAY.
    std::string token;
    // The line explore printed.
    std::string summary;

    // passed tells whether the verdict is a pass: Complete,
    // CompleteWithinBounds or Sampled.
    bool passed() const {
        return verdict == Verdict::Complete || verdict == Verdict::CompleteWithinBounds ||
               verdict == Verdict::Sampled;
    }
};

// The names the summary line and the report use: "complete", "deadlock", ...
const char* nameOf(Verdict verdict);
const char* nameOf(Failure failure);

// explore runs `body` in every execution within the options' bounds, stopping
// at the first that fails or when the budget runs out, and returns what it
// found; it prints the summary line (and on a failure the report) unless
// options.print is false. It must be called from a thread that is not itself
// modelled, and not from two threads at once.
//
// The environment variable ZYLO_CHECK_REPLAY, read by every explore (blanks
// around it dropped; empty is the same as unset):
//   - a token a report of this check gave: explore runs that one execution
//     alone and prints its trace, pass or fail. An execution the token does
//     not fit (a decision with fewer options than the token's number, an end
//     before all the token's decisions) fails as Failure::WrongToken, so a
//     token never replays as a pass of some other execution;
//   - a whole token of another check (its checksum holds, its name hash is
//     not this check's): explore explores as usual, and its summary line ends
//     with "; ZYLO_CHECK_REPLAY holds another check's token";
//   - anything else (mistyped, truncated, a wrong checksum, numbers out of
//     range, no token at all, whatever name hash it starts with, since a
//     token that is not whole cannot be known to be another check's): explore
//     runs nothing and fails with Failure::WrongToken, 0 executions, and a
//     message saying what did not fit, such as "the replay token does not
//     fit this check: its checksum is wrong (mistyped or truncated?)".
// The environment variable ZYLO_CHECK_TIMELINE, read by an explore that
// failed or replayed and whose Options::timelineFile is empty (empty is the
// same as unset): a path for the timeline file. Each check that writes it
// writes it afresh, so after several failing checks it holds the last one's.
Result explore(const Options& options, const std::function<void()>& body);

// ---------------------------------------------------------------------------
// For the code under check, on its modelled threads.
// ---------------------------------------------------------------------------

// expect fails the execution unless `holds`, with `message` as its property.
// It does not return then: the execution ends there, and its report is the
// result of explore.
void expect(bool holds, const char* message);
void expect(bool holds, const std::string& message);

// choose returns a number from 0 up to count - 1. The exploration tries each,
// so an input that varies (how many items, which of two orders) is explored
// like the schedule. choose(1) and below return 0 and are no decision.
int choose(int count);

// label names an object in the trace from now on, in this execution: a
// library handle (a signal's `done` shows as `zylSignalWait(done, 100)`, its
// platform objects as done.mutex and done.cond), a std::mutex or
// std::condition_variable (by its address), a platform object, or a thread
// (by the handle zylThreadCreate stored or its pthread_t). Unlabelled objects
// are named by kind and order of creation (mutex#1, signal#2, thread#1); the
// body's thread is main.
void label(const void* object, const std::string& name);

// nameThread names the calling modelled thread in the trace.
void nameThread(const std::string& name);

// logLines returns how many lines the calling thread has written to the
// platform log in this execution so far (the trace shows every thread's).
int logLines();

// modelled tells whether the calling thread is one of the checker's
// modelled threads, inside explore.
bool modelled();

}  // namespace check
}  // namespace zylo

#endif  // ZYLO_CHECK_H
