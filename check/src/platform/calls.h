// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The one table of the platform calls that a test program takes over, and
// the lookup of the real call behind each. The checker's interposers and the
// fault-injection layer of the library's own tests both read this table, so
// a call's symbol and version are written here and nowhere else.

#ifndef ZYLO_CHECK_SRC_PLATFORM_CALLS_H
#define ZYLO_CHECK_SRC_PLATFORM_CALLS_H

namespace zylo::check::calls {

// The interposed calls. The names double as the fault layer's arming names.
enum class Call {
    MutexInit,
    MutexDestroy,
    MutexLock,
    MutexTrylock,
    MutexUnlock,
    CondattrInit,
    CondattrSetclock,
    CondattrDestroy,
    CondInit,
    CondDestroy,
    CondWait,
    CondTimedwait,
    CondClockwait,
    CondSignal,
    CondBroadcast,
    ClockGettime,
    Gettimeofday,
    Time,
    TimespecGet,
    Clock,
    Sysconf,
    GetNprocs,
    GetNprocsConf,
    ThreadCreate,
    ThreadJoin,
    ThreadDetach,
    ThreadExit,
    ThreadSelf,
    Sleep,
    Usleep,
    Nanosleep,
    ClockNanosleep,
    SchedYield,
    OperatorNew,          // operator new(std::size_t)
    OperatorDelete,       // operator delete(void*)
    OperatorDeleteSized,  // operator delete(void*, std::size_t)
    Exit,
    ExitUnderscore,  // _exit
    ExitCapital,     // _Exit
    QuickExit,
    Abort,
    MutexTimedlock,
    MutexClocklock,
    RwlockInit,
    RwlockDestroy,
    RwlockRdlock,
    RwlockTryrdlock,
    RwlockTimedrdlock,
    RwlockClockrdlock,
    RwlockWrlock,
    RwlockTrywrlock,
    RwlockTimedwrlock,
    RwlockClockwrlock,
    RwlockUnlock,
    Once,
    Syscall,
    SemInit,
    SemDestroy,
    SemWait,
    SemTrywait,
    SemTimedwait,
    SemClockwait,
    SemPost,
    SemGetvalue,
    BarrierInit,
    BarrierDestroy,
    BarrierWait,
    SpinInit,
    SpinDestroy,
    SpinLock,
    SpinTrylock,
    SpinUnlock,
    // Calls that may block, which the checker does not model: a modelled
    // thread that makes one fails at once as not modelled, where it would
    // otherwise stall the exploration.
    Poll,
    Ppoll,
    Select,
    Pselect,
    EpollWait,
    EpollPwait,
    Pause,
    Sigsuspend,
    Sigwait,
    Sigwaitinfo,
    Sigtimedwait,
    ThrdCreate,
    ThrdJoin,
    ThrdSleep,
    MtxLock,
    MtxTimedlock,
    CndWait,
    CndTimedwait,
    // Calls on a thread's handle: answered by the model for a modelled
    // thread's made-up one.
    ThreadSetname,
    ThreadGetname,
    ThreadGetattr,
    ThreadGetcpuclockid,
    ThreadKill,
    // Calls on a thread's handle that the checker does not model: on a
    // modelled thread's, each fails at once as not modelled.
    ThreadSetaffinity,
    ThreadGetaffinity,
    ThreadSetschedparam,
    ThreadGetschedparam,
    ThreadSetschedprio,
    ThreadSigqueue,
    ThreadCancel,
    ThreadTryjoin,
    ThreadTimedjoin,
    ThreadClockjoin,
    Count,
};

constexpr int kCallCount = static_cast<int>(Call::Count);

// The symbol a call is known by to the loader ("pthread_mutex_lock").
const char* symbolOf(Call call);

// real returns the address of the real call behind the interposed one: the
// definition that comes after the program's own in the loader's order (the C
// library's, or a sanitizer's interceptor, which forwards in turn). Looked up
// once and kept. Aborts, naming the symbol, when there is none.
void* real(Call call);

// real(call, f) is real(call) as a pointer of f's type.
template <typename Function>
Function* real(Call call, Function* /*interposed*/) {
    return reinterpret_cast<Function*>(real(call));
}

// nextDefinition is the lookup behind real(): the definition of `symbol` after
// the program's own. With a `version`, the definition of that version is
// taken instead, unless the plain lookup found the call in another object
// than the versioned one: that is an unversioned interceptor, which forwards
// to the right version itself. Not cached.
void* nextDefinition(const char* symbol, const char* version);

}  // namespace zylo::check::calls

#endif  // ZYLO_CHECK_SRC_PLATFORM_CALLS_H
