// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The platform calls the program takes over. The program that links the
// checker defines them, so the dynamic loader binds the library's calls, the
// C++ runtime's (std::thread, std::condition_variable) and the program's own
// here. A call from a modelled thread goes to the model; any other call goes
// on to the real one (calls.h). The interposers are in interpose_*.cpp, one
// file per family of calls; this one decides, for those that ask, whether a
// call goes to the model (interpose.h).

#include "platform/interpose.h"

#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/linked.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kInterposersLinked = 1;

}  // namespace zylo::check::engine

namespace {

// libc++abi guards the first initialisation of a function-local static with
// a mutex and a condition variable of its own; after the first time it takes
// neither. Left to the model, the first execution would make calls the next
// ones do not, so calls from inside that library go to the platform. (The
// GNU runtime guards with a futex, and needs no such care.)
struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

int findRuntime(dl_phdr_info* info, size_t /*size*/, void* raw) {
    auto* range = static_cast<Range*>(raw);
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libc++abi.so") == nullptr) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
        range->begin = info->dlpi_addr + header.p_vaddr;
        range->end = range->begin + header.p_memsz;
        return 1;
    }
    return 0;
}

// Whether `caller`, the return address of an interposed call, lies in the
// C++ runtime's ABI library. Found once, without a function-local static:
// its guard would be the very call being asked about.
bool fromRuntime(const void* caller) {
    static std::atomic<bool> found{false};
    static std::atomic<std::uintptr_t> begin{0};
    static std::atomic<std::uintptr_t> end{0};
    if (!found.load(std::memory_order_acquire)) {
        Range range;
        dl_iterate_phdr(findRuntime, &range);
        begin.store(range.begin, std::memory_order_relaxed);
        end.store(range.end, std::memory_order_relaxed);
        found.store(true, std::memory_order_release);
    }
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    return address >= begin.load(std::memory_order_relaxed) &&
           address < end.load(std::memory_order_relaxed);
}

}  // namespace

namespace zylo::check::engine {

bool modelledFrom(const void* caller) {
    if (!modelled()) return false;
    // The lookup is the checker's own work: its atomics may be the very
    // copies of std::atomic's members that code built for the check uses,
    // which the linker keeps one of (out of line, unoptimised).
    const Inside inside;
    return !fromRuntime(caller);
}

}  // namespace zylo::check::engine
