// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Workers that compute in rounds, in step: in each round every worker writes
// its own slot of a shared table, then reads every other slot. Two barrier
// waits a round keep them in step: after the first, every slot of the round
// is written; after the second, everyone has read them, so the next round
// may overwrite them. Exits 0 only if every worker read every round right.

#include <cstdio>
#include <cstdlib>

#include "zylo_common.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kRounds = 50;

struct Table {
    void* barrier = nullptr;  // for rounds of kWorkers threads
    int slots[kWorkers] = {};
};

struct Worker {
    Table* table;
    int index;
};

// What worker `index` writes in `round`.
int valueOf(int round, int index) {
    return round * 100 + index;
}

// A failed barrier wait does not count its caller in, so the others would
// wait for an arrival that never comes: the program cannot go on.
void arrive(Table* table) {
    if (zylBarrierWaitForThreads(table->barrier) != 0) {
        std::fprintf(stderr, "barrier wait failed\n");
        std::exit(1);
    }
}

// Exit code: the number of rounds in which this worker read a wrong sum.
int compute(void* arg) {
    auto* self = static_cast<Worker*>(arg);
    Table* table = self->table;
    int wrongRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        table->slots[self->index] = valueOf(round, self->index);
        arrive(table);  // every slot now holds this round's value, visible to all
        int sum = 0;
        int expected = 0;
        for (int other = 0; other < kWorkers; ++other) {
            sum += table->slots[other];
            expected += valueOf(round, other);
        }
        if (sum != expected) ++wrongRounds;
        arrive(table);  // everyone has read: the slots may be written again
    }
    return wrongRounds;
}

}  // namespace

int main() {
    Table table;
    if (zylBarrierInit(&table.barrier, kWorkers) != 0) return 1;
    Worker workers[kWorkers];
    void* threads[kWorkers] = {};
    for (int i = 0; i < kWorkers; ++i) {
        workers[i] = Worker{&table, i};
        if (zylThreadCreate(compute, &workers[i], &threads[i]) != 0) return 1;
    }

    int wrong = 0;
    for (void* thread : threads) {
        int wrongRounds = 1;
        if (zylThreadJoin(thread, &wrongRounds) != 0 || wrongRounds != 0) ++wrong;
    }
    // Only once every worker is joined has each returned from its last wait,
    // so only now may the barrier be freed.
    zylBarrierDeInit(table.barrier);

    std::printf("barrier: %d workers in step for %d rounds, %d read a wrong round\n", kWorkers,
                kRounds, wrong);
    return wrong == 0 ? 0 : 1;
}
