// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What would end the process from inside an execution, made a failure of
// that execution instead: a fault signal, std::terminate, exit and abort.
//
// A fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on the running
// modelled thread is handled on an alternate stack of the worker's own, so
// that a stack overflow is caught too. The handler may call only what is
// safe in a signal handler, so it writes one line to standard error with
// write(2), the token of the execution so far from text made before the
// executions (the program's state may be too broken for anything after
// that), notes the signal and the program counter it interrupted in the
// session, and ends the execution as failed
// the way stopHere does: the thread never runs again, and a failed
// execution's workers are set aside. On operating-system threads the
// handler passes the exploring thread its turn and never returns; carried
// (carrier.cpp) it leaves the thread for the exploring thread's own context,
// with that thread's signal mask back. The exploring thread then writes the
// message and the report as for any failure. A fault on any other thread goes to the
// handler there was before: restored, and the signal raised again (a fault
// of an instruction recurs by itself once the handler returns). The message
// names the function and line of the faulting instruction, as a data race's
// report names its accesses, once the exploring thread has the execution
// back: reading a module's symbols is no work for a signal handler.
//
// std::terminate on a modelled thread (a std::thread destroyed while still
// joinable, a throw out of a noexcept function) and abort, exit, _exit,
// _Exit and quick_exit called there fail the execution from that thread as
// expect does; nothing there is a signal handler.

#include "threads/crash.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

#include "model/execution.h"
#include "model/objects.h"
#include "platform/calls.h"
#include "report/symbols.h"
#include "report/token.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kFaultCount = sizeof kFaults / sizeof kFaults[0];
constexpr size_t kSignalStack = 64UL * 1024;

struct sigaction previousActions[kFaultCount];
std::terminate_handler previousTerminate = nullptr;
// The session of the exploration under way in this process, if any.
std::atomic<const Session*> watched{nullptr};
// The calling worker's own stack, so that a fault just below it can be
// told an overflow: found when the worker starts, read by the handler.
thread_local std::uintptr_t stackLow = 0;
thread_local std::uintptr_t stackHigh = 0;
// Addresses below this are a null pointer's (plus an offset); a fault this
// far below the stack is an overflow of it.
constexpr std::uintptr_t kNearNull = 64UL * 1024;
constexpr std::uintptr_t kBelowStack = 64UL * 1024;

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "a signal";
    }
}

// Appends to a fixed buffer, as much as fits: no allocation in a handler.
struct Line {
    char text[1024];
    size_t length = 0;

    void add(const char* part, size_t size) {
        const size_t room = sizeof text - length;
        const size_t taken = size < room ? size : room;
        std::memcpy(text + length, part, taken);
        length += taken;
    }
    void add(const char* part) {
        add(part, std::strlen(part));
    }
    void add(const std::string& part) {
        add(part.data(), part.size());
    }
};

void writeAll(const char* text, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(STDERR_FILENO, text + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

void writeLine(const Line& line) {
    writeAll(line.text, line.length);
}

// A token written straight to standard error, however long it is.
class StandardError : public TokenSink {
  public:
    void put(const char* text, size_t size) override {
        writeAll(text, size);
    }
};

size_t slotOf(int signal) {
    size_t slot = 0;
    while (slot + 1 < kFaultCount && kFaults[slot] != signal)
        ++slot;
    return slot;
}

// Not a modelled thread's fault: the previous handler takes it, now and
// from here on.
void forward(int signal, const siginfo_t* info) {
    sigaction(signal, &previousActions[slotOf(signal)], nullptr);
    // A signal sent by a call (abort, raise, kill) is sent again; it is
    // delivered once this handler returns.
    if (info == nullptr || info->si_code <= 0) static_cast<void>(raise(signal));
}

// The program counter the signal interrupted, from the state the kernel
// saved for the handler: for a fault of an instruction, that instruction.
const void* interruptedAt(const void* context) {
    if (context == nullptr) return nullptr;
    const auto* state = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel saves the address as a number
    return reinterpret_cast<const void*>(state->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel saves the address as a number
    return reinterpret_cast<const void*>(state->uc_mcontext.pc);
#else
    static_cast<void>(state);
    return nullptr;
#endif
}

void onFault(int signal, siginfo_t* info, void* context) {
    Session* s = carrying();
    const int self = me();
    if (s == nullptr || s->execution.running != self) {
        forward(signal, info);
        return;
    }
    Line line;
    line.add(s->faultLine);
    line.add(signalName(signal));
    line.add(" on a modelled thread; replay that execution with ZYLO_CHECK_REPLAY=");
    writeLine(line);
    StandardError error;
    writeToken(*s, s->tokenHash, error);
    error.put("\n", 1);
    // An execution that failed already has given the exploring thread its
    // turn; giving it again would end the next execution at its start.
    if (!s->execution.failed) {
        s->fault.signal = signal;
        s->fault.code = info != nullptr ? info->si_code : 0;
        s->fault.address = info != nullptr ? info->si_addr : nullptr;
        s->fault.pc = interruptedAt(context);
        const auto address = reinterpret_cast<std::uintptr_t>(s->fault.address);
        s->fault.overflow = address < stackHigh && address + kBelowStack >= stackLow;
        s->fault.thread = self;
        s->execution.failed = true;
        s->execution.failure = Failure::Crash;
        if (!threadsCarried()) s->handoff.done.pass();
    }
    // Carried: back to the exploring thread's own context, where the
    // execution started; the thread never runs again.
    if (threadsCarried()) leaveFaultedThread();
    // The platform's pause, looked up before any fault: the program's own
    // fails a modelled thread as not modelled.
    const auto park = reinterpret_cast<int (*)()>(calls::real(calls::Call::Pause));
    for (;;)
        park();
}

// The threads neither joined nor released: a std::thread destroyed while
// still joinable is one of them.
std::string unjoinedThreads() {
    const Execution& r = execution();
    std::string text;
    for (size_t i = 1; i < r.threads.size(); ++i) {
        const Thread& thread = r.threads[i];
        if (thread.joined || thread.detached) continue;
        text += (text.empty() ? " (" : ", ") + threadName(static_cast<int>(i));
    }
    return text.empty() ? text : text + " neither joined nor released)";
}

[[noreturn]] void onTerminate() {
    if (!modelled()) {
        if (previousTerminate != nullptr) previousTerminate();
        std::abort();
    }
    const Inside inside;
    const std::string who =
        threadName(me()) + " called std::terminate, which aborts the process (SIGABRT), ";
    if (std::current_exception() != nullptr) {
        fail(Failure::Crash, who +
                                 "with an exception active (thrown out of a noexcept "
                                 "function?): " +
                                 exceptionText());
    }
    fail(Failure::Crash, who +
                             "with no exception active: a std::thread destroyed while still "
                             "joinable?" +
                             unjoinedThreads());
}

// What the fault was. Its address is named only near null: any other
// differs from one run of the program to the next, and the message of a
// replay must be the same.
std::string faultText(const Session::Fault& fault) {
    std::string where;
    const auto address = reinterpret_cast<std::uintptr_t>(fault.address);
    if (fault.overflow) {
        where = ": an overflow of its stack";
    } else if (fault.code > 0 && address < kNearNull) {
        std::ostringstream text;
        text << ", at address 0x" << std::hex << address << " (a null pointer)";
        where = text.str();
    }
    switch (fault.signal) {
    case SIGSEGV:
        return "SIGSEGV, an access to memory it may not touch" + where;
    case SIGBUS:
        return "SIGBUS, a bus error (a mapped file cut short, a misaligned access)" + where;
    case SIGFPE:
        return "SIGFPE, an arithmetic fault (a division by zero?)";
    case SIGILL:
        return "SIGILL, an illegal instruction (__builtin_trap?)";
    case SIGABRT:
        return "SIGABRT, an abort (a failed assert?)";
    default:
        return signalName(fault.signal);
    }
}

// Where the fault was: the faulting instruction's function and line. A
// signal sent by a call (raise, kill, the abort of a failed assert)
// interrupts the C library's call that sent it, which would say nothing of
// the program; and code outside every module lies at an address that
// differs from one run of the program to the next.
std::string faultSite(Session& s, const Session::Fault& fault) {
    if (fault.code <= 0 || fault.pc == nullptr) return "";
    const std::string code = symbols::instructionAt(s, fault.pc);
    return code.empty() ? ", in code outside every module" : ", in " + code;
}

}  // namespace

CrashWatch::CrashWatch(const Session& s) {
    watched.store(&s);
    calls::real(calls::Call::Pause);  // looked up here, not in a signal handler
    previousTerminate = std::set_terminate(onTerminate);
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kFaultCount; ++i)
        sigaction(kFaults[i], &action, &previousActions[i]);
}

CrashWatch::~CrashWatch() {
    for (size_t i = 0; i < kFaultCount; ++i)
        sigaction(kFaults[i], &previousActions[i], nullptr);
    std::set_terminate(previousTerminate);
    watched.store(nullptr);
}

void* mapSignalStack() {
    // Mapped, not allocated: a sanitizer's runtime unmaps the stack it finds
    // on a thread that ends. A worker never ends, so the stack stays.
    void* memory =
        mmap(nullptr, kSignalStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory != MAP_FAILED ? memory : nullptr;
}

void unmapSignalStack(void* stack) {
    munmap(stack, kSignalStack);
}

void giveSignalStack(void* memory) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
            stackLow = reinterpret_cast<std::uintptr_t>(low);
            stackHigh = stackLow + size;
        }
        pthread_attr_destroy(&attributes);
    }
    if (memory == nullptr) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStack;
    sigaltstack(&stack, nullptr);
}

void prepareFaultLine(Session& s) {
    s.faultLine = "zylo::check: " + s.options.name + ": ";
    s.tokenHash = nameHashOf(s.options.name);
}

void noteFault(Session& s) {
    Execution& r = s.execution;
    r.message =
        threadName(s.fault.thread) + " crashed with " + faultText(s.fault) + faultSite(s, s.fault);
    Event event;
    event.what = What::Violation;
    event.step = r.step;
    event.thread = s.fault.thread;
    event.time = r.now;
    r.events.push_back(event);
    s.fault = Session::Fault{};
}

void exitInside(const char* call, int status) {
    const std::string message = threadName(me()) + " called " + call + "(" +
                                std::to_string(status) + ") inside an execution";
    // Written at once, whatever Options::print says: a program that ignores
    // explore's result would otherwise end as if it had exited.
    const Session& s = session();
    const std::string line = "zylo::check: " + s.options.name + ": " + message +
                             "; replay that execution with ZYLO_CHECK_REPLAY=" + tokenOf(s) + "\n";
    static_cast<void>(std::fputs(line.c_str(), stderr));
    fail(Failure::Exit, message);
}

void abortInside() {
    fail(Failure::Crash, threadName(me()) + " called abort() inside an execution (SIGABRT)");
}

int exitOutside(const char* call, int status) {
    const Session* s = watched.load();
    if (s == nullptr || status != 0) return status;
    const std::string line = "zylo::check: " + s->options.name + ": " + call +
                             "(0) outside the model cuts the exploration short; the process "
                             "ends with status 1\n";
    static_cast<void>(std::fputs(line.c_str(), stderr));
    return 1;
}

}  // namespace zylo::check::engine
