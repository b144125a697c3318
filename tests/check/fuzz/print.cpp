// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A program written out as C++ that does, call for call, what the
// interpreter in run.cpp does for it: the same objects made in the same
// order, the same calls in each operation, the same log lines. Each
// operation's code is a template below, beside its twin in run.cpp; @T is
// the thread, @O the object, @A the operation's argument and @G its tag.

#include "print.h"

#include "zylo_check.h"

namespace fuzz {

namespace {

std::string fill(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

const char* codeOf(Op op) {
    switch (op) {
    case Op::PthreadLock:
        return "pthread_mutex_lock(&m[@O]); touch(@T, \"m@O\", md[@O], @G); "
               "pthread_mutex_unlock(&m[@O]);";
    case Op::PthreadTryLock:
        return "if (const int r = pthread_mutex_trylock(&m[@O])) { note(@T, \"m@O:\" + result(r)); "
               "} else { touch(@T, \"m@O\", md[@O], @G); pthread_mutex_unlock(&m[@O]); }";
    case Op::PthreadTimedLock:
        return "{ const timespec d = realtimeIn(@A); "
               "if (const int r = pthread_mutex_timedlock(&m[@O], &d)) { note(@T, \"m@O:\" + "
               "result(r)); } else { touch(@T, \"m@O\", md[@O], @G); "
               "pthread_mutex_unlock(&m[@O]); } }";
    case Op::PthreadNested:
        return "pthread_mutex_lock(&m[0]); pthread_mutex_lock(&m[1]); touch(@T, \"m0\", md[0], "
               "@G); touch(@T, \"m1\", md[1], @G); pthread_mutex_unlock(&m[1]); "
               "pthread_mutex_unlock(&m[0]);";
    case Op::ZylLock:
        return "zylMutexLock(z[@O]); touch(@T, \"z@O\", zd[@O], @G); zylMutexUnlock(z[@O]);";
    case Op::ZylTryLock:
        return "if (const int r = zylMutexTryLock(z[@O])) { note(@T, \"z@O:\" + result(r)); } "
               "else { touch(@T, \"z@O\", zd[@O], @G); zylMutexUnlock(z[@O]); }";
    case Op::RwRead:
        return "pthread_rwlock_rdlock(&rw); note(@T, \"r=\" + std::to_string(rwd)); "
               "pthread_rwlock_unlock(&rw);";
    case Op::RwWrite:
        return "pthread_rwlock_wrlock(&rw); touch(@T, \"w\", rwd, @G); pthread_rwlock_unlock(&rw);";
    case Op::RwTryRead:
        return "if (const int r = pthread_rwlock_tryrdlock(&rw)) { note(@T, \"r:\" + result(r)); } "
               "else { note(@T, \"r=\" + std::to_string(rwd)); pthread_rwlock_unlock(&rw); }";
    case Op::RwTryWrite:
        return "if (const int r = pthread_rwlock_trywrlock(&rw)) { note(@T, \"w:\" + result(r)); } "
               "else { touch(@T, \"w\", rwd, @G); pthread_rwlock_unlock(&rw); }";
    case Op::RwTimedRead:
        return "{ const timespec d = realtimeIn(@A); if (const int r = "
               "pthread_rwlock_timedrdlock(&rw, &d)) { note(@T, \"r:\" + result(r)); } else { "
               "note(@T, \"r=\" + std::to_string(rwd)); pthread_rwlock_unlock(&rw); } }";
    case Op::RwTimedWrite:
        return "{ const timespec d = realtimeIn(@A); if (const int r = "
               "pthread_rwlock_timedwrlock(&rw, &d)) { note(@T, \"w:\" + result(r)); } else { "
               "touch(@T, \"w\", rwd, @G); pthread_rwlock_unlock(&rw); } }";
    case Op::SemPost:
        return "sem_post(&s[@O]);";
    case Op::SemWait:
        return "{ const int r = sem_wait(&s[@O]); note(@T, std::string(\"s@O:\") + (r == 0 ? "
               "\"ok\" : result(errno))); }";
    case Op::SemTryWait:
        return "{ const int r = sem_trywait(&s[@O]); note(@T, std::string(\"s@O:\") + (r == 0 ? "
               "\"ok\" : result(errno))); }";
    case Op::SemTimedWait:
        return "{ const timespec d = realtimeIn(@A); const int r = sem_timedwait(&s[@O], &d); "
               "note(@T, std::string(\"s@O:\") + (r == 0 ? \"ok\" : result(errno))); }";
    case Op::SignalSet:
        return "zylSignalSet(g[@O]);";
    case Op::SignalWait:
        return "note(@T, \"g@O:\" + std::to_string(zylSignalWait(g[@O], 0)));";
    case Op::SignalTimedWait:
        return "note(@T, \"g@O:\" + std::to_string(zylSignalWait(g[@O], @A)));";
    case Op::SignalBroadcast:
        return "zylSignalBroadcast(g[@O]);";
    case Op::ConditionSet:
        return "zylMutexLock(cm); ++cc; zylConditionSet(c); zylMutexUnlock(cm);";
    case Op::ConditionBroadcast:
        return "zylMutexLock(cm); ++cc; zylConditionBroadcast(c); zylMutexUnlock(cm);";
    case Op::ConditionWait:
        return "zylMutexLock(cm); while (cc == 0) zylConditionWait(c, cm, 0); note(@T, \"c=\" + "
               "std::to_string(cc)); zylMutexUnlock(cm);";
    case Op::ConditionTimedWait:
        return "{ zylMutexLock(cm); const int r = cc == 0 ? zylConditionWait(c, cm, @A) : -1; "
               "note(@T, \"c:\" + std::to_string(r) + \"=\" + std::to_string(cc)); "
               "zylMutexUnlock(cm); }";
    case Op::CvNotifyOne:
        return "{ std::unique_lock<std::mutex> l(vm); ++vc; v.notify_one(); }";
    case Op::CvNotifyAll:
        return "{ std::unique_lock<std::mutex> l(vm); ++vc; v.notify_all(); }";
    case Op::CvWait:
        return "{ std::unique_lock<std::mutex> l(vm); v.wait(l, [] { return vc > 0; }); "
               "note(@T, \"v=\" + std::to_string(vc)); }";
    case Op::CvWaitFor:
        return "{ std::unique_lock<std::mutex> l(vm); std::string st = \"none\"; if (vc == 0) st = "
               "v.wait_for(l, std::chrono::milliseconds(@A)) == std::cv_status::timeout ? "
               "\"timeout\" : \"woken\"; note(@T, \"v:\" + st + \"=\" + std::to_string(vc)); }";
    case Op::PthreadBarrierWait:
        return "{ const int r = pthread_barrier_wait(&pb); note(@T, r == "
               "PTHREAD_BARRIER_SERIAL_THREAD ? \"pb:serial\" : \"pb:\" + result(r)); }";
    case Op::ZylBarrierWait:
        return "note(@T, \"zb:\" + std::to_string(zylBarrierWaitForThreads(zb)));";
    case Op::PthreadOnceCall:
        return "pthread_once(&po, [] { poWinner = self; });";
    case Op::StdCallOnce:
        return "std::call_once(*so, [] { soWinner = self; });";
    case Op::CsemRelease:
        return "cs->release();";
    case Op::CsemAcquire:
        return "cs->acquire(); note(@T, \"cs:ok\");";
    case Op::CsemTryAcquireFor:
        return "note(@T, cs->try_acquire_for(std::chrono::milliseconds(@A)) ? \"cs:ok\" : "
               "\"cs:timeout\");";
    case Op::LatchCountDown:
        return "la->count_down();";
    case Op::LatchWait:
        return "la->wait(); note(@T, \"l:open\");";
    case Op::LatchTryWait:
        return "note(@T, la->try_wait() ? \"l:open\" : \"l:closed\");";
    case Op::FlagNotify:
        return "flag.store(1); flag.notify_all();";
    case Op::FlagWait:
        return "while (flag.load() == 0) flag.wait(0); note(@T, \"f:set\");";
    case Op::Sleep:
        return "std::this_thread::sleep_for(std::chrono::milliseconds(@A));";
    case Op::ClockRead:
        return "note(@T, \"t=\" + std::to_string(std::chrono::duration_cast<std::chrono::"
               "microseconds>(std::chrono::steady_clock::now() - start).count()) + \"us\");";
    case Op::Choose:
        return "note(@T, \"ch=\" + std::to_string(zylo::check::choose(@A)));";
    case Op::ChildThread:
        return "{ void* child = nullptr; zylThreadCreate([](void* code) { return "
               "static_cast<int>(reinterpret_cast<std::intptr_t>(code)); }, "
               "reinterpret_cast<void*>(std::intptr_t{@G}), &child); int code = 0; "
               "zylThreadJoin(child, &code); note(@T, \"child=\" + std::to_string(code)); }";
    case Op::AtomicLoad:
        return "note(@T, \"a@O=\" + std::to_string(a[@O].load(kLoads[@A])));";
    case Op::AtomicStore:
        return "a[@O].store(@G, kStores[@A]);";
    case Op::AtomicFetchAdd:
        return "note(@T, \"a@O+\" + std::to_string(a[@O].fetch_add(1, kUpdates[@A])));";
    default:
        return "{ int e = 0; const bool ok = a[@O].compare_exchange_strong(e, @G, kUpdates[@A], "
               "kLoads[@A]); note(@T, ok ? std::string(\"a@O:swapped\") : \"a@O:saw\" + "
               "std::to_string(e)); }";
    }
}

std::string threadFunction(const Program& program, size_t thread) {
    std::string text = "void thread" + std::to_string(thread) +
                       "() {\n    self = " + std::to_string(thread) + ";\n";
    const std::vector<Step>& steps = program.threads[thread];
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string line = codeOf(steps[i].op);
        line = fill(line, "@T", std::to_string(thread));
        line = fill(line, "@O", std::to_string(steps[i].object));
        line = fill(line, "@A", std::to_string(steps[i].arg));
        line = fill(line, "@G", std::to_string(10 * (thread + 1) + i));
        text += "    " + line + "  // " + describe(steps[i]) + "\n";
    }
    return text + "}\n\n";
}

const char* const kPreamble = R"(#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#if __cplusplus > 201703L
#include <latch>
#include <semaphore>
#endif

#include "zylo_check.h"
#include "zylo_common.h"

// Each thread's log; an execution's outcome is all of them and the final state.
std::vector<std::string> logs;
std::set<std::string> outcomes;
int sink = -1;  // with workers, the outcomes go through a file
thread_local int self = 0;
std::chrono::steady_clock::time_point start;

pthread_mutex_t m[2];
int md[2];
void* z[2];
int zd[2];
pthread_rwlock_t rw;
int rwd;
sem_t s[2];
void* g[2];
void* c;
void* cm;
int cc;
std::mutex vm;
std::condition_variable v;
int vc;
pthread_barrier_t pb;
void* zb;
pthread_once_t po;
int poWinner;
std::unique_ptr<std::once_flag> so;
int soWinner;
#if __cplusplus > 201703L
std::unique_ptr<std::counting_semaphore<16>> cs;
std::unique_ptr<std::latch> la;
std::atomic<int> flag;
#endif
std::atomic<int> a[2];
// An atomic step's memory order, as a load, a store and a read-modify-write take it.
constexpr std::memory_order kLoads[] = {std::memory_order_seq_cst, std::memory_order_acquire,
                                        std::memory_order_relaxed};
constexpr std::memory_order kStores[] = {std::memory_order_seq_cst, std::memory_order_release,
                                         std::memory_order_relaxed};
constexpr std::memory_order kUpdates[] = {std::memory_order_seq_cst, std::memory_order_acq_rel,
                                          std::memory_order_relaxed};

void note(int thread, const std::string& what) {
    logs[static_cast<size_t>(thread)] += what + " ";
}

void touch(int thread, const char* what, int& data, int tag) {
    note(thread, std::string(what) + "=" + std::to_string(data));
    data = tag;
}

timespec realtimeIn(int ms) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_nsec += static_cast<long>(ms) * 1000000L;
    now.tv_sec += now.tv_nsec / 1000000000L;
    now.tv_nsec %= 1000000000L;
    return now;
}

std::string result(int code) {
    return code == 0 ? "ok" : code == ETIMEDOUT ? "timedout" : code == EBUSY ? "busy"
                                                                              : std::to_string(code);
}

)";

// What makeObjects() in run.cpp makes, for the objects the program uses.
std::string makeObjects(const Program& program) {
    std::string text =
        "    md[0] = md[1] = zd[0] = zd[1] = rwd = cc = vc = 0;\n"
        "    poWinner = soWinner = -1;\n    po = PTHREAD_ONCE_INIT;\n"
        "    so = std::make_unique<std::once_flag>();\n    a[0] = 0;\n    a[1] = 0;\n";
    if (uses(program, Object::PthreadMutex))
        text += "    for (pthread_mutex_t& mutex : m) pthread_mutex_init(&mutex, nullptr);\n";
    if (uses(program, Object::ZylMutex))
        text += "    for (void*& mutex : z) zylMutexInit(&mutex);\n";
    if (uses(program, Object::RwLock)) text += "    pthread_rwlock_init(&rw, nullptr);\n";
    if (uses(program, Object::Semaphore)) {
        text += "    sem_init(&s[0], 0, " + std::to_string(program.semaphoreStart[0]) + ");\n";
        text += "    sem_init(&s[1], 0, " + std::to_string(program.semaphoreStart[1]) + ");\n";
    }
    if (uses(program, Object::ZylSignal))
        text += "    for (void*& signal : g) zylSignalInit(&signal);\n";
    if (uses(program, Object::ZylCondition))
        text += "    zylConditionInit(&c);\n    zylMutexInit(&cm);\n";
    if (uses(program, Object::PthreadBarrier)) {
        text += "    pthread_barrier_init(&pb, nullptr, " +
                std::to_string(participants(program, Object::PthreadBarrier)) + ");\n";
    }
    if (uses(program, Object::ZylBarrier)) {
        text += "    zylBarrierInit(&zb, " +
                std::to_string(participants(program, Object::ZylBarrier)) + ");\n";
    }
    text +=
        "#if __cplusplus > 201703L\n    cs = std::make_unique<std::counting_semaphore<16>>(0);\n"
        "    la = std::make_unique<std::latch>(" +
        std::to_string(countOf(program, Op::LatchCountDown)) + ");\n    flag = 0;\n#endif\n";
    return text;
}

// What finalState() in run.cpp reads and destroys.
std::string finalState(const Program& program) {
    std::string text =
        "    std::string state;\n"
        "    auto add = [&state](const std::string& name, int value) {\n"
        "        state += name + \"=\" + std::to_string(value) + \" \";\n    };\n";
    if (uses(program, Object::PthreadMutex)) {
        text +=
            "    add(\"m0\", md[0]);\n    add(\"m1\", md[1]);\n"
            "    for (pthread_mutex_t& mutex : m) pthread_mutex_destroy(&mutex);\n";
    }
    if (uses(program, Object::ZylMutex)) {
        text +=
            "    add(\"z0\", zd[0]);\n    add(\"z1\", zd[1]);\n"
            "    for (void* mutex : z) zylMutexDeInit(mutex);\n";
    }
    if (uses(program, Object::RwLock))
        text += "    add(\"rw\", rwd);\n    pthread_rwlock_destroy(&rw);\n";
    if (uses(program, Object::Semaphore)) {
        text +=
            "    for (int i = 0; i < 2; ++i) {\n        int value = 0;\n"
            "        sem_getvalue(&s[i], &value);\n"
            "        add(\"s\" + std::to_string(i), value);\n        sem_destroy(&s[i]);\n    }\n";
    }
    if (uses(program, Object::ZylSignal))
        text += "    for (void* signal : g) zylSignalDeInit(signal);\n";
    if (uses(program, Object::ZylCondition))
        text += "    add(\"c\", cc);\n    zylConditionDeInit(c);\n    zylMutexDeInit(cm);\n";
    if (uses(program, Object::StdCondition)) text += "    add(\"v\", vc);\n";
    if (uses(program, Object::PthreadBarrier)) text += "    pthread_barrier_destroy(&pb);\n";
    if (uses(program, Object::ZylBarrier)) text += "    zylBarrierDeInit(zb);\n";
    if (uses(program, Object::PthreadOnce)) text += "    add(\"po\", poWinner);\n";
    if (uses(program, Object::StdOnce)) text += "    add(\"so\", soWinner);\n";
    if (uses(program, Object::Atomic))
        text += "    add(\"a0\", a[0].load());\n    add(\"a1\", a[1].load());\n";
    return text;
}

std::string body(const Program& program) {
    const size_t count = program.threads.size();
    std::string text = "void body() {\n    logs.assign(" + std::to_string(count * 2) + ", \"\");\n";
    text += makeObjects(program);
    text += "    start = std::chrono::steady_clock::now();\n";
    for (size_t t = 1; t < count; ++t) {
        const std::string n = std::to_string(t);
        if (program.spawn == Spawn::StdThread) {
            text += "    std::thread t" + n + "(thread" + n + ");\n";
        } else if (program.spawn == Spawn::Pthread) {
            text += "    pthread_t t" + n + ";\n    pthread_create(&t" + n +
                    ", nullptr, [](void*) -> void* { thread" + n +
                    "(); return nullptr; }, nullptr);\n";
        } else {
            text += "    void* t" + n + " = nullptr;\n    zylThreadCreate([](void*) { thread" + n +
                    "(); return 0; }, nullptr, &t" + n + ");\n";
        }
    }
    text += "    thread0();\n";
    for (size_t t = 1; t < count; ++t) {
        const std::string n = std::to_string(t);
        if (program.spawn == Spawn::StdThread) text += "    t" + n + ".join();\n";
        if (program.spawn == Spawn::Pthread) text += "    pthread_join(t" + n + ", nullptr);\n";
        if (program.spawn == Spawn::ZylThread) text += "    zylThreadJoin(t" + n + ", nullptr);\n";
    }
    text += "    std::string outcome;\n    for (size_t t = 0; t < " + std::to_string(count) +
            "; ++t) outcome += \"T\" + std::to_string(t) + \": \" + logs[t] + \"| \";\n";
    text += finalState(program);
    text +=
        "    outcome += \"final \" + state;\n"
        "    if (sink < 0) {\n        outcomes.insert(outcome);\n    } else {\n"
        "        const std::string line = outcome + \"\\n\";\n"
        "        if (write(sink, line.data(), line.size()) < 0) perror(\"write\");\n    }\n}\n\n";
    return text;
}

std::string mainFunction(const Program& program, int bound, bool split) {
    const std::string bounds =
        bound == zylo::check::kUnbounded ? "zylo::check::kUnbounded" : std::to_string(bound);
    std::string text =
        "std::set<std::string> explore(zylo::check::Search search, int workers) {\n"
        "    zylo::check::Options options;\n    options.name = \"fuzz\";\n"
        "    options.print = false;\n    options.search = search;\n"
        "    options.preemptions = " +
        bounds + ";\n    options.spuriousWakeups = " + std::to_string(program.spuriousWakeups) +
        ";\n" +
        "    options.maxExecutions = 1000000;\n    options.maxSeconds = 0;\n"
        "    options.workers = workers;\n    outcomes.clear();\n    FILE* file = nullptr;\n"
        "    if (workers > 0) {\n        file = std::tmpfile();\n        sink = fileno(file);\n"
        "        fcntl(sink, F_SETFL, O_APPEND);\n        std::fflush(nullptr);\n    }\n"
        "    const zylo::check::Result result = zylo::check::explore(options, body);\n"
        "    std::printf(\"%s\\n\", result.summary.c_str());\n"
        "    if (file != nullptr) {\n        std::rewind(file);\n        char line[4096];\n"
        "        while (std::fgets(line, sizeof line, file) != nullptr) {\n"
        "            std::string text = line;\n            text.pop_back();\n"
        "            outcomes.insert(text);\n        }\n        std::fclose(file);\n"
        "        sink = -1;\n    }\n    return outcomes;\n}\n\n"
        "void print(const char* name, const std::set<std::string>& set) {\n"
        "    std::printf(\"%s: %zu outcomes\\n\", name, set.size());\n"
        "    for (const std::string& outcome : set) std::printf(\"  %s\\n\", outcome.c_str());\n"
        "}\n\nint main() {\n";
    if (split) {
        text +=
            "    const std::set<std::string> left = explore(zylo::check::Search::Reduced, 0);\n"
            "    const std::set<std::string> right = explore(zylo::check::Search::Reduced, 2);\n"
            "    print(\"reduced\", left);\n    print(\"reduced in two workers\", right);\n";
    } else {
        text +=
            "    const std::set<std::string> left = explore(zylo::check::Search::Plain, 0);\n"
            "    const std::set<std::string> right = explore(zylo::check::Search::Reduced, 0);\n"
            "    print(\"plain\", left);\n    print(\"reduced\", right);\n";
    }
    return text + "    return left == right ? 0 : 1;\n}\n";
}

}  // namespace

std::string standalone(const Program& program, int bound, bool split) {
    std::string text =
        "// seed " + std::to_string(program.seed) + ", profile " + program.profile +
        ", preemption bound " +
        (bound == zylo::check::kUnbounded ? std::string("unbounded") : std::to_string(bound)) +
        "\n";
    // Atomics and the futex waits' fast paths are seen only built for the check.
    const bool forCheck = uses(program, Object::Atomic) || countOf(program, Op::LatchTryWait) > 0 ||
                          countOf(program, Op::CsemTryAcquireFor) > 0;
    text +=
        std::string("// Build: g++ -std=c++20 -O1 -o fuzz fuzz.cpp $(pkg-config --cflags --libs ") +
        (forCheck ? "zylo_check_instrumented" : "zylo_check") + " zylo_common)\n";
    text += kPreamble;
    for (size_t t = 0; t < program.threads.size(); ++t)
        text += threadFunction(program, t);
    return text + body(program) + mainFunction(program, bound, split);
}

}  // namespace fuzz
