// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The switch of contexts, a few instructions per instruction set.
//
// A switch pushes the registers the calling convention makes the callee
// keep onto the stack it leaves, stores that stack pointer in `from`, loads
// the one saved in `to`, writes `to`'s thread pointer and pops the same
// registers from there: the return then lands where `to` last called the
// switch. A context not started yet gets a stack laid out as if it had
// called the switch from the first instruction of a small entry routine,
// which calls the entry function with its argument; that routine marks the
// end of the stack for an unwinder (a backtrace stops there).
//
// On x86-64 the thread pointer is the FS base: written with wrfsbase where
// the kernel lets user space (AT_HWCAP2 says so), else with arch_prctl. The
// floating-point control words are kept too, as the convention asks. On
// arm64 it is TPIDR_EL0, which user space may always write.

#include "threads/context.h"

#include <sys/auxv.h>

#include <cstdint>

namespace {

// `top` moved down to the stack's alignment, 16 bytes on both.
[[maybe_unused]] char* alignedDown(void* top) {
    constexpr std::uintptr_t kAlignment = 16;
    return static_cast<char*>(top) - (reinterpret_cast<std::uintptr_t>(top) % kAlignment);
}

}  // namespace

extern "C" {
// from: where to store the stack pointer left; stack: the one to load;
// threadPointer: the one to write; fast: whether wrfsbase may (x86-64).
void zylo_check_switch_context(void** from, void* stack, void* threadPointer, int fast);
void zylo_check_context_entry();
}

#if defined(__x86_64__)

asm(R"(
    .text
    .globl zylo_check_switch_context
    .hidden zylo_check_switch_context
    .type zylo_check_switch_context, @function
    .p2align 4
zylo_check_switch_context:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    testl %ecx, %ecx
    jz 1f
    wrfsbase %rdx
    jmp 2f
1:
    movq %rdx, %rsi
    movl $0x1002, %edi
    movl $158, %eax
    syscall
2:
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size zylo_check_switch_context, .-zylo_check_switch_context

    .globl zylo_check_context_entry
    .hidden zylo_check_context_entry
    .type zylo_check_context_entry, @function
zylo_check_context_entry:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size zylo_check_context_entry, .-zylo_check_context_entry
)");

namespace {

// Slots of a saved context, in words from its stack pointer: the control
// words, r15, r14, r13, r12, rbx, rbp and the return address.
constexpr int kSavedWords = 8;
constexpr int kEntrySlot = 3;     // r13
constexpr int kArgumentSlot = 4;  // r12
constexpr int kReturnSlot = 7;
// MXCSR with every exception masked, and the x87 control word likewise:
// the values a new thread starts with.
constexpr std::uint64_t kControlWords = 0x037FULL << 32U | 0x1F80U;
// Words left free at the top, so that once the return pops the entry
// routine's address the stack is aligned to 16 bytes, as before a call.
constexpr int kBelowTop = 2;

constexpr unsigned long kHwcap2FsGsBase = 1UL << 1U;
const int fastWrite = (getauxval(AT_HWCAP2) & kHwcap2FsGsBase) != 0 ? 1 : 0;

}  // namespace

namespace zylo::check::engine {

bool contextsSwitch() {
    return true;
}

void* currentThreadPointer() {
    void* pointer = nullptr;
    // The thread's control block starts with a pointer to itself.
    asm volatile("movq %%fs:0, %0" : "=r"(pointer));
    return pointer;
}

void startContext(Context& context, void* top, void (*entry)(void*), void* argument) {
    auto* words = reinterpret_cast<std::uint64_t*>(alignedDown(top)) - kBelowTop - kSavedWords;
    for (int i = 0; i < kSavedWords; ++i)
        words[i] = 0;
    words[0] = kControlWords;
    words[kEntrySlot] = reinterpret_cast<std::uintptr_t>(entry);
    words[kArgumentSlot] = reinterpret_cast<std::uintptr_t>(argument);
    words[kReturnSlot] = reinterpret_cast<std::uintptr_t>(&zylo_check_context_entry);
    context.stack = words;
}

void switchContext(Context& from, Context& to) {
    void* stack = to.stack;
    to.stack = nullptr;
    zylo_check_switch_context(&from.stack, stack, to.threadPointer, fastWrite);
}

}  // namespace zylo::check::engine

#elif defined(__aarch64__)

asm(R"(
    .text
    .globl zylo_check_switch_context
    .hidden zylo_check_switch_context
    .type zylo_check_switch_context, %function
    .p2align 4
zylo_check_switch_context:
    sub sp, sp, #176
    stp x19, x20, [sp, #0]
    stp x21, x22, [sp, #16]
    stp x23, x24, [sp, #32]
    stp x25, x26, [sp, #48]
    stp x27, x28, [sp, #64]
    stp x29, x30, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    mov x9, sp
    str x9, [x0]
    mov sp, x1
    msr tpidr_el0, x2
    ldp x19, x20, [sp, #0]
    ldp x21, x22, [sp, #16]
    ldp x23, x24, [sp, #32]
    ldp x25, x26, [sp, #48]
    ldp x27, x28, [sp, #64]
    ldp x29, x30, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    add sp, sp, #176
    ret
    .size zylo_check_switch_context, .-zylo_check_switch_context

    .globl zylo_check_context_entry
    .hidden zylo_check_context_entry
    .type zylo_check_context_entry, %function
zylo_check_context_entry:
    .cfi_startproc
    .cfi_undefined x30
    mov x0, x19
    blr x20
    brk #0
    .cfi_endproc
    .size zylo_check_context_entry, .-zylo_check_context_entry
)");

namespace {

// Slots of a saved context, in words from its stack pointer: x19 to x28,
// x29 and x30, then d8 to d15, 176 bytes in all.
constexpr int kSavedWords = 22;
constexpr int kArgumentSlot = 0;  // x19
constexpr int kEntrySlot = 1;     // x20
constexpr int kReturnSlot = 11;   // x30

}  // namespace

namespace zylo::check::engine {

bool contextsSwitch() {
    return true;
}

void* currentThreadPointer() {
    void* pointer = nullptr;
    asm volatile("mrs %0, tpidr_el0" : "=r"(pointer));
    return pointer;
}

void startContext(Context& context, void* top, void (*entry)(void*), void* argument) {
    auto* words = reinterpret_cast<std::uint64_t*>(alignedDown(top)) - kSavedWords;
    for (int i = 0; i < kSavedWords; ++i)
        words[i] = 0;
    words[kEntrySlot] = reinterpret_cast<std::uintptr_t>(entry);
    words[kArgumentSlot] = reinterpret_cast<std::uintptr_t>(argument);
    words[kReturnSlot] = reinterpret_cast<std::uintptr_t>(&zylo_check_context_entry);
    context.stack = words;
}

void switchContext(Context& from, Context& to) {
    void* stack = to.stack;
    to.stack = nullptr;
    zylo_check_switch_context(&from.stack, stack, to.threadPointer, 0);
}

}  // namespace zylo::check::engine

#else

namespace zylo::check::engine {

bool contextsSwitch() {
    return false;
}

void* currentThreadPointer() {
    return nullptr;
}

void startContext(Context& /*context*/, void* /*top*/, void (* /*entry*/)(void*),
                  void* /*argument*/) {}

void switchContext(Context& /*from*/, Context& /*to*/) {}

}  // namespace zylo::check::engine

#endif
