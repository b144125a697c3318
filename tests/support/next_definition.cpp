// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0

#include "next_definition.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace support {
namespace {

// The object (shared library) that holds `address`.
const void* objectHolding(void* address) {
    // dladdr returns zero on failure, which gives null here. dli_fbase is the load base, the same
    // for every address within one object, so comparing two of them compares objects.
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

void* nextDefinition(const char* symbol, const char* version) {
    void* address = dlsym(RTLD_NEXT, symbol);
    if (version != nullptr) {
        void* versioned = dlvsym(RTLD_NEXT, symbol, version);
        // A failed dlvsym leaves the plain result in place.
        if (versioned != nullptr &&
            (address == nullptr || objectHolding(address) == objectHolding(versioned))) {
            address = versioned;
        }
    }
    if (address == nullptr) {
        // stderr is unbuffered, so the parts are out before abort, which need not flush streams.
        for (const char* part : {"test layer: no real ", symbol, " to forward to\n"})
            static_cast<void>(std::fputs(part, stderr));
        std::abort();
    }
    return address;
}

}  // namespace support
