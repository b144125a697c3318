// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A caller of the library that makes one Init run out of heap and prints
// which of its handlers caught what the Init let through: the typed handler
// for std::bad_alloc, the catch-all, or none because nothing was thrown.
//
// The heap is made to fail by this program's own malloc, which every
// module's operator new reaches: the loader binds the library's and the C++
// runtime's calls of malloc to the program's definition, whichever runtime
// the library carries.

#include <cstddef>
#include <cstdio>
#include <new>

#include "zylo_common.h"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
bool failNextMalloc = false;
}

// Fails once when asked to, and otherwise is the C library's own malloc, so
// that free, realloc and the rest stay consistent with it.
extern "C" void* malloc(std::size_t size) noexcept {
    if (failNextMalloc) {
        failNextMalloc = false;
        return nullptr;
    }
    return __libc_malloc(size);
}

int main() {
    const char* caught = "nothing was thrown";
    void* handle = nullptr;
    try {
        failNextMalloc = true;
        zylMutexInit(&handle);
    } catch (const std::bad_alloc&) {
        caught = "std::bad_alloc";
    } catch (...) {
        caught = "catch (...)";
    }
    std::printf("%s\n", caught);
    return 0;
}
