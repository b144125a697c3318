// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Replaces the global operator new and delete with counting versions, and
// stands in for the platform log call so that the library's log lines are
// counted here instead of written out.

#include "instrument.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace {

// A plain thread-local counter: the executable's own static TLS, reached
// without any call that could allocate.
thread_local uint64_t allocationsOnThisThread = 0;

std::atomic<uint64_t> logLineCount{0};
std::atomic<uint64_t> failureCount{0};

// Every block starts a cache line and fills whole lines, so that an object
// shared between threads (the library's records as much as the others) never
// shares a line with whatever the allocator happened to put next to it.
constexpr std::size_t kLine = 64;

// A block is carved out of a plain malloc block one line longer, with the
// plain block's address kept just before it. malloc serves that from its
// per-thread cache, as it serves any program's operator new. aligned_alloc
// would not: glibc 2.36 takes every aligned request to an arena, under the
// arena's lock once there are threads, which would add to each allocation a
// cost that ordinary programs do not pay.
void* allocate(std::size_t size) {
    ++allocationsOnThisThread;
    std::size_t rounded = size == 0 ? kLine : (size + kLine - 1) / kLine * kLine;
    void* plain = malloc(rounded + kLine);
    if (plain == nullptr) throw std::bad_alloc();
    // malloc's blocks are aligned to at least 16 bytes, so there is room for
    // the plain address between the two starts.
    auto start = (reinterpret_cast<std::uintptr_t>(plain) + kLine) & ~std::uintptr_t{kLine - 1};
    void** block = reinterpret_cast<void**>(start);
    block[-1] = plain;
    return block;
}

void release(void* block) {
    if (block != nullptr) free(static_cast<void**>(block)[-1]);
}

// Alignments beyond a line are rare enough to take the platform's own call.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align <= kLine) return allocate(size);
    ++allocationsOnThisThread;
    std::size_t rounded = (size + align - 1) / align * align;
    if (void* block = aligned_alloc(align, rounded == 0 ? align : rounded)) return block;
    throw std::bad_alloc();
}

void releaseAligned(void* block, std::align_val_t alignment) {
    if (static_cast<std::size_t>(alignment) <= kLine) {
        release(block);
    } else {
        free(block);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
    releaseAligned(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
    releaseAligned(block, alignment);
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
    releaseAligned(block, alignment);
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
    releaseAligned(block, alignment);
}

// The library's one way into the platform log. Defined in the program, it
// takes the library's calls in place of the platform's.
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
    logLineCount.fetch_add(1, std::memory_order_relaxed);
    fprintf(stderr, "log line (priority %d, tag %s): ", priority, tag);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return 1;
}

namespace bench {

uint64_t threadAllocations() {
    return allocationsOnThisThread;
}

uint64_t logLines() {
    return logLineCount.load(std::memory_order_relaxed);
}

void recordFailure(const char* what) {
    failureCount.fetch_add(1, std::memory_order_relaxed);
    fprintf(stderr, "CHECK FAILED: %s\n", what);
}

uint64_t failures() {
    return failureCount.load(std::memory_order_relaxed);
}

}  // namespace bench
