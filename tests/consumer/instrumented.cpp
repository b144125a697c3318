// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A user's test program built for the check (zylo_check_instrument in CMake,
// zylo_check_instrumented with pkg-config): two threads each add one to an
// atomic counter on the heap. Read and written back in two steps, an
// increment can be lost, which the checker sees only in a program built for
// the check; in one read-modify-write each, none is. Exits 0 only if the
// first check fails on its expectation and its fixed twin passes.
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

template <typename Increment>
void twoIncrements(Increment increment) {
    const auto counter = std::make_unique<std::atomic<int>>(0);
    std::thread other([&] { increment(*counter); });
    increment(*counter);
    other.join();
    check::expect(counter->load() == 2, "an increment of the counter was lost");
}

void lostUpdate() {
    twoIncrements([](std::atomic<int>& counter) { counter.store(counter.load() + 1); });
}

void atomicIncrements() {
    twoIncrements([](std::atomic<int>& counter) { counter.fetch_add(1); });
}

check::Result run(const char* name, void (*body)()) {
    check::Options options;
    options.name = name;
    options.print = false;
    check::Result result = check::explore(options, body);
    std::cout << result.summary << "\n";
    return result;
}

}  // namespace

int main() {
    const check::Result lost = run("lost update", lostUpdate);
    const check::Result fixed = run("atomic increments", atomicIncrements);
    if (lost.failure != check::Failure::Expectation) {
        std::cerr << "instrumented consumer: the lost update was not found\n";
        return 1;
    }
    if (!fixed.passed()) {
        std::cerr << "instrumented consumer: the fixed twin failed:\n" << fixed.report << "\n";
        return 1;
    }
    std::cout << "instrumented consumer: ok\n";
    return 0;
}
