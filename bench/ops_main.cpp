// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Runs one single-thread operation N times in a tight loop, for counting the
// instructions it costs, on x86-64 under callgrind and on arm64 under qemu:
//
//   zylo_bench_ops <case> <implementation> <N>
//
// The cases and their operations are those of cases.h, the very code that
// zylo_bench times. scripts/bench.sh runs each loop at the two lengths its
// case declares and divides the difference of the two counts by the
// difference of the lengths, so that the program's start and exit cancel
// out; less the same figure for the case "empty", that is the cost of one
// operation. A thread case's count includes what the new threads run.
//
// `zylo_bench_ops list` prints every loop it knows, one a line: the case, the
// implementation, the two lengths, and "starts-threads" or "one-thread".

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cases.h"
#include "instrument.h"

namespace {

// Kept out of line, so that every case runs the very same loop and a
// profile shows it as one function. The empty asm keeps each iteration's
// loads and stores in place, the way a caller's surrounding code would.
template <class Step>
__attribute__((noinline)) void measuredLoop(long count, Step step) {
    for (long i = 0; i < count; ++i) {
        step();
        asm volatile("" ::: "memory");
    }
}

// Runs a case's operation `count` times; false when it misbehaved.
template <class Case, class Implementation>
bool countedLoop(long count) {
    typename Case::template Op<Implementation> op;
    measuredLoop(count, op.step());
    return op.ok();
}

// The loop alone, whose cost every other count has taken off.
bool emptyLoop(long count) {
    measuredLoop(count, [] {});
    return true;
}

struct Loop {
    const char* caseName;
    const char* implementation;
    bench::LoopLengths lengths;
    bool startsThreads;
    bool (*run)(long count);
};

// The empty loop, then every implementation of every single-thread case.
const std::vector<Loop>& loops() {
    static const std::vector<Loop> all = [] {
        std::vector<Loop> found{{"empty", "none", bench::kLoopLengths, false, emptyLoop}};
        bench::forEachCaseShown([&found]<class Case>(std::type_identity<Case>) {
            constexpr const bench::Declaration& declaration = Case::kDeclaration;
            if constexpr (declaration.shape == bench::Shape::kSingleThread) {
                bench::forEachImplementation(
                    typename Case::Implementations{},
                    [&found]<class Implementation>(std::type_identity<Implementation>) {
                        found.push_back({declaration.name, Implementation::kName,
                                         declaration.lengths, declaration.startsThreads,
                                         countedLoop<Case, Implementation>});
                    });
            }
        });
        return found;
    }();
    return all;
}

int usage() {
    fprintf(stderr, "usage: zylo_bench_ops list | <case> <implementation> <count>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "list") == 0) {
        for (const Loop& loop : loops()) {
            printf("%s %s %ld %ld %s\n", loop.caseName, loop.implementation, loop.lengths.shorter,
                   loop.lengths.longer, loop.startsThreads ? "starts-threads" : "one-thread");
        }
        return 0;
    }
    if (argc != 4) return usage();
    const long count = atol(argv[3]);
    if (count < 0) return usage();
    for (const Loop& loop : loops()) {
        if (strcmp(loop.caseName, argv[1]) != 0 || strcmp(loop.implementation, argv[2]) != 0) {
            continue;
        }
        if (!loop.run(count)) bench::recordFailure("the operation misbehaved");
        if (bench::logLines() != 0) bench::recordFailure("the library logged");
        return bench::failures() == 0 ? 0 : 1;
    }
    fprintf(stderr, "unknown case %s %s\n", argv[1], argv[2]);
    return usage();
}
