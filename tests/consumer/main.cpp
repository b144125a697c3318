// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A program outside the project that uses the installed library: a thread
// waits for a signal, the main thread sets it under a mutex, and the thread's
// exit code comes back through join. Exits 0 only if every call behaved.
#include <zylo_common.h>

#include <cstdio>

namespace {

struct Handoff {
    void* signal;
    void* mutex;
    int value;
};

int consume(void* arg) {
    auto* handoff = static_cast<Handoff*>(arg);
    if (zylSignalWait(handoff->signal, 10000) != 0) return -1;
    zylMutexLock(handoff->mutex);
    int value = handoff->value;
    zylMutexUnlock(handoff->mutex);
    return value;
}

bool fail(const char* what) {
    std::fprintf(stderr, "consumer: %s failed\n", what);
    return false;
}

bool run() {
    Handoff handoff{nullptr, nullptr, 0};
    if (zylSignalInit(&handoff.signal) != 0) return fail("zylSignalInit");
    if (zylMutexInit(&handoff.mutex) != 0) return fail("zylMutexInit");
    void* thread = nullptr;
    if (zylThreadCreate(consume, &handoff, &thread) != 0) return fail("zylThreadCreate");
    zylMutexLock(handoff.mutex);
    handoff.value = 42;
    zylMutexUnlock(handoff.mutex);
    if (zylSignalSet(handoff.signal) != 0) return fail("zylSignalSet");
    int code = 0;
    if (zylThreadJoin(thread, &code) != 0 || code != 42) return fail("zylThreadJoin");
    if (zylSignalDeInit(handoff.signal) != 0) return fail("zylSignalDeInit");
    if (zylMutexDeInit(handoff.mutex) != 0) return fail("zylMutexDeInit");
    unsigned long now = 0;
    zylGetTime(&now);
    if (now == 0) return fail("zylGetTime");
    if (zylNumberOfCores() < 1) return fail("zylNumberOfCores");
    return true;
}

}  // namespace

int main() {
    if (!run()) return 1;
    std::puts("consumer: ok");
    return 0;
}
