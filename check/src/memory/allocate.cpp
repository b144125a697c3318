// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The heap of code built for the check: the C library's allocation calls,
// taken over so that each block a modelled thread allocates is known by the
// thread and the ordinal of the allocation (memory.cpp), which name it in
// every execution, and so that a free writes the whole block for the race
// detector (races.cpp). operator new reaches these too; the delete
// operators are defined here, so that a free's report names the delete
// expression rather than the C++ runtime's operator. The blocks come from
// the C library's own allocator; only the bookkeeping is added, on modelled
// threads. A library of its own, linked only into programs built for the
// check: a program built with another sanitizer brings an allocator of that
// sanitizer's, which this would displace.

#include <cstddef>
#include <new>

#include "memory/memory.h"
#include "threads/turns.h"

// NOLINTBEGIN(bugprone-reserved-identifier, cert-dcl37-c, cert-dcl51-cpp): the C
// library's own allocator.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}
// NOLINTEND(bugprone-reserved-identifier, cert-dcl37-c, cert-dcl51-cpp)

namespace zylo::check::engine {
namespace {

void* made(void* block, size_t size) {
    if (block != nullptr && modelled()) {
        const Inside inside;
        memory::allocated(block, size);
    }
    return block;
}

void unmade(void* block, const void* pc) {
    if (block != nullptr && modelled()) {
        const Inside inside;
        memory::freed(block, pc);
    }
}

void freeFrom(void* block, const void* pc) {
    unmade(block, pc);
    __libc_free(block);
}

}  // namespace
}  // namespace zylo::check::engine

namespace ze = zylo::check::engine;

// NOLINTBEGIN(cert-dcl58-cpp, readability-inconsistent-declaration-parameter-name): the C
// library's names.
extern "C" {

void* malloc(size_t size) {
    return ze::made(__libc_malloc(size), size);
}

void* calloc(size_t count, size_t size) {
    return ze::made(__libc_calloc(count, size), count * size);
}

void* realloc(void* block, size_t size) {
    ze::unmade(block, __builtin_return_address(0));
    return ze::made(__libc_realloc(block, size), size);
}

void free(void* block) {
    ze::freeFrom(block, __builtin_return_address(0));
}

void* memalign(size_t alignment, size_t size) {
    return ze::made(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return ze::made(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* made = ze::made(__libc_memalign(alignment, size), size);
    if (made == nullptr) return 12;  // ENOMEM
    *block = made;
    return 0;
}

}  // extern "C"

// The allocation side is malloc's, which the C++ runtime's operator new
// reaches.
// NOLINTBEGIN(cert-dcl54-cpp, misc-new-delete-overloads)
void operator delete(void* block) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}

void operator delete[](void* block) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}

void operator delete(void* block, size_t /*size*/) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}

void operator delete[](void* block, size_t /*size*/) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}

void operator delete(void* block, std::align_val_t /*alignment*/) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}

void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}

void operator delete(void* block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}

void operator delete[](void* block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    ze::freeFrom(block, __builtin_return_address(0));
}
// NOLINTEND(cert-dcl54-cpp, misc-new-delete-overloads)
// NOLINTEND(cert-dcl58-cpp, readability-inconsistent-declaration-parameter-name)
