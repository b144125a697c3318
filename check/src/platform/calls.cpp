// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0

#include "platform/calls.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

static_assert(sizeof(void*) == 8, "the operator new names below are those of 64-bit targets");

namespace zylo::check::calls {
namespace {

// glibc keeps two versions of the condition-variable calls on the platforms
// that had threads before 2002 (x86-64 among them): GLIBC_2.3.2, which
// programs link against today, and an older one kept for old binaries. A
// lookup without a version finds the older one, so this family is looked up
// by version. Later platforms (arm64, whose base version is GLIBC_2.17) have
// only one version; there the versioned lookup fails and the plain one is
// right. The other calls have one implementation under all their versions.
constexpr const char* kCondVersion = "GLIBC_2.3.2";

struct Entry {
    const char* symbol;
    const char* version;
};

// In the order of Call.
constexpr Entry kTable[kCallCount] = {
    {"pthread_mutex_init", nullptr},
    {"pthread_mutex_destroy", nullptr},
    {"pthread_mutex_lock", nullptr},
    {"pthread_mutex_trylock", nullptr},
    {"pthread_mutex_unlock", nullptr},
    {"pthread_condattr_init", nullptr},
    {"pthread_condattr_setclock", nullptr},
    {"pthread_condattr_destroy", nullptr},
    {"pthread_cond_init", kCondVersion},
    {"pthread_cond_destroy", kCondVersion},
    {"pthread_cond_wait", kCondVersion},
    {"pthread_cond_timedwait", kCondVersion},
    {"pthread_cond_clockwait", nullptr},
    {"pthread_cond_signal", kCondVersion},
    {"pthread_cond_broadcast", kCondVersion},
    {"clock_gettime", nullptr},
    {"gettimeofday", nullptr},
    {"time", nullptr},
    {"timespec_get", nullptr},
    {"clock", nullptr},
    {"sysconf", nullptr},
    {"get_nprocs", nullptr},
    {"get_nprocs_conf", nullptr},
    {"pthread_create", nullptr},
    {"pthread_join", nullptr},
    {"pthread_detach", nullptr},
    {"pthread_exit", nullptr},
    {"pthread_self", nullptr},
    {"sleep", nullptr},
    {"usleep", nullptr},
    {"nanosleep", nullptr},
    {"clock_nanosleep", nullptr},
    {"sched_yield", nullptr},
    {"_Znwm", nullptr},
    {"_ZdlPv", nullptr},
    {"_ZdlPvm", nullptr},
    {"exit", nullptr},
    {"_exit", nullptr},
    {"_Exit", nullptr},
    {"quick_exit", nullptr},
    {"abort", nullptr},
    {"pthread_mutex_timedlock", nullptr},
    {"pthread_mutex_clocklock", nullptr},
    {"pthread_rwlock_init", nullptr},
    {"pthread_rwlock_destroy", nullptr},
    {"pthread_rwlock_rdlock", nullptr},
    {"pthread_rwlock_tryrdlock", nullptr},
    {"pthread_rwlock_timedrdlock", nullptr},
    {"pthread_rwlock_clockrdlock", nullptr},
    {"pthread_rwlock_wrlock", nullptr},
    {"pthread_rwlock_trywrlock", nullptr},
    {"pthread_rwlock_timedwrlock", nullptr},
    {"pthread_rwlock_clockwrlock", nullptr},
    {"pthread_rwlock_unlock", nullptr},
    {"pthread_once", nullptr},
    {"syscall", nullptr},
    {"sem_init", nullptr},
    {"sem_destroy", nullptr},
    {"sem_wait", nullptr},
    {"sem_trywait", nullptr},
    {"sem_timedwait", nullptr},
    {"sem_clockwait", nullptr},
    {"sem_post", nullptr},
    {"sem_getvalue", nullptr},
    {"pthread_barrier_init", nullptr},
    {"pthread_barrier_destroy", nullptr},
    {"pthread_barrier_wait", nullptr},
    {"pthread_spin_init", nullptr},
    {"pthread_spin_destroy", nullptr},
    {"pthread_spin_lock", nullptr},
    {"pthread_spin_trylock", nullptr},
    {"pthread_spin_unlock", nullptr},
    {"poll", nullptr},
    {"ppoll", nullptr},
    {"select", nullptr},
    {"pselect", nullptr},
    {"epoll_wait", nullptr},
    {"epoll_pwait", nullptr},
    {"pause", nullptr},
    {"sigsuspend", nullptr},
    {"sigwait", nullptr},
    {"sigwaitinfo", nullptr},
    {"sigtimedwait", nullptr},
    {"thrd_create", nullptr},
    {"thrd_join", nullptr},
    {"thrd_sleep", nullptr},
    {"mtx_lock", nullptr},
    {"mtx_timedlock", nullptr},
    {"cnd_wait", nullptr},
    {"cnd_timedwait", nullptr},
    {"pthread_setname_np", nullptr},
    {"pthread_getname_np", nullptr},
    {"pthread_getattr_np", nullptr},
    {"pthread_getcpuclockid", nullptr},
    {"pthread_kill", nullptr},
    {"pthread_setaffinity_np", nullptr},
    {"pthread_getaffinity_np", nullptr},
    {"pthread_setschedparam", nullptr},
    {"pthread_getschedparam", nullptr},
    {"pthread_setschedprio", nullptr},
    {"pthread_sigqueue", nullptr},
    {"pthread_cancel", nullptr},
    {"pthread_tryjoin_np", nullptr},
    {"pthread_timedjoin_np", nullptr},
    {"pthread_clockjoin_np", nullptr},
};

std::atomic<void*> resolved[kCallCount];

// The object (shared library) that holds `address`.
const void* objectHolding(void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

const char* symbolOf(Call call) {
    return kTable[static_cast<int>(call)].symbol;
}

void* real(Call call) {
    const auto index = static_cast<int>(call);
    void* address = resolved[index].load(std::memory_order_acquire);
    if (address != nullptr) return address;
    address = nextDefinition(kTable[index].symbol, kTable[index].version);
    resolved[index].store(address, std::memory_order_release);
    return address;
}

void* nextDefinition(const char* symbol, const char* version) {
    void* address = dlsym(RTLD_NEXT, symbol);
    if (version != nullptr) {
        void* versioned = dlvsym(RTLD_NEXT, symbol, version);
        if (versioned != nullptr &&
            (address == nullptr || objectHolding(address) == objectHolding(versioned))) {
            address = versioned;
        }
    }
    if (address == nullptr) {
        for (const char* part : {"zylo::check: no real ", symbol, " to forward to\n"})
            static_cast<void>(std::fputs(part, stderr));
        std::abort();
    }
    return address;
}

}  // namespace zylo::check::calls
