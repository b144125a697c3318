// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The memory of code built for the check: stable keys for its addresses,
// the heap blocks of an execution, and its plain accesses as touches.
//
// The reduced search compares what steps touched across executions (a
// sleeping option's footprint comes from an execution explored before), so a
// key must name the same memory in every execution, though the allocator may
// give a block another address each time and a thread may run on another
// worker's stack. A heap block allocated in the execution is named by the
// thread that allocated it and the ordinal of that allocation among the
// thread's, a location on a modelled thread's stack by the thread and its
// depth below the stack's top (the same code reaches the same depth), and
// anything else (globals, statics, blocks allocated before the exploration)
// by its address, which no execution changes. Memory is keyed in granules of
// four bytes: two accesses to one granule conflict (a conflict too many only
// costs executions), and an access wider than a granule touches each of its
// granules.

#include <cstdint>
#include <sstream>
#include <string>

#include "engine.h"

namespace zylo::check::engine::memory {
namespace {

constexpr std::uintptr_t kGranule = 4;
// Keys of memory lie in this range, apart from the keys of the platform
// objects, threads and the clock.
constexpr std::uint32_t kMemoryKeys = 0x40000000U;

enum class Region : std::uint32_t { Heap = 1, Stack = 2, Fixed = 3 };

std::uint32_t mixed(std::uint64_t value) {
    value ^= value >> 33U;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33U;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33U;
    return static_cast<std::uint32_t>(value);
}

int keyFrom(Region region, std::uint64_t a, std::uint64_t b) {
    const std::uint32_t hash =
        mixed(mixed(static_cast<std::uint64_t>(region) << 32U ^ a) ^ (b * 0x9e3779b97f4a7c15ULL));
    return static_cast<int>(kMemoryKeys | (hash & (kMemoryKeys - 1)));
}

// The block of this execution that holds `address`, or null.
const Block* blockAt(const Run& r, std::uintptr_t address, std::uintptr_t& begin) {
    auto after = r.blocks.upper_bound(address);
    if (after == r.blocks.begin()) return nullptr;
    --after;
    if (address >= after->second.end) return nullptr;
    begin = after->first;
    return &after->second;
}

// The modelled thread on whose stack `address` lies, or kNobody.
int stackAt(const Session& s, std::uintptr_t address, std::uintptr_t& high) {
    for (int t = 0; t < static_cast<int>(s.run.threads.size()); ++t) {
        std::uintptr_t low = 0;
        if (stackOf(s, t, low, high) && address >= low && address < high) return t;
    }
    return kNobody;
}

}  // namespace

int keyOf(const void* address) {
    return keyAt(reinterpret_cast<std::uintptr_t>(address));
}

int keyAt(std::uintptr_t at) {
    const Session& s = session();
    std::uintptr_t begin = 0;
    if (const Block* block = blockAt(s.run, at, begin)) {
        const auto owner = static_cast<std::uint64_t>(block->thread) << 32U;
        return keyFrom(Region::Heap, owner | static_cast<std::uint32_t>(block->ordinal),
                       (at - begin) / kGranule);
    }
    std::uintptr_t high = 0;
    const int thread = stackAt(s, at, high);
    if (thread != kNobody) {
        return keyFrom(Region::Stack, static_cast<std::uint64_t>(thread), (high - at) / kGranule);
    }
    return keyFrom(Region::Fixed, at / kGranule, 0);
}

std::string nameOf(const void* address) {
    const Session& s = session();
    const auto label = s.run.labels.find(address);
    if (label != s.run.labels.end()) return label->second;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::uintptr_t begin = 0;
    if (const Block* block = blockAt(s.run, at, begin)) {
        return threadName(block->thread) + "'s block " + std::to_string(block->ordinal) + " + " +
               std::to_string(at - begin);
    }
    std::uintptr_t high = 0;
    const int thread = stackAt(s, at, high);
    if (thread != kNobody) return threadName(thread) + "'s stack - " + std::to_string(high - at);
    std::ostringstream text;
    text << std::showbase << std::hex << at;
    return text.str();
}

void allocated(const void* block, size_t size) {
    Run& r = run();
    const int self = me();
    if (r.allocations.size() <= static_cast<size_t>(self))
        r.allocations.resize(static_cast<size_t>(self) + 1, 0);
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    r.blocks[begin] =
        Block{begin + (size > 0 ? size : 1), self, r.allocations[static_cast<size_t>(self)]++};
}

void freed(const void* block) {
    Run& r = run();
    const auto found = r.blocks.find(reinterpret_cast<std::uintptr_t>(block));
    if (found == r.blocks.end()) return;
    races::forget(found->first, found->second.end);
    r.blocks.erase(found);
}

void access(const void* address, size_t size, bool write) {
    Session& s = session();
    if (!reduce::on(s) || s.redundant) return;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const Access kind = write ? Access::Write : Access::Read;
    const std::uintptr_t last = (at + (size > 0 ? size : 1) - 1) / kGranule;
    for (std::uintptr_t granule = at / kGranule; granule <= last; ++granule) {
        reduce::touchMemory(s, keyAt(granule * kGranule), kind);
    }
}

}  // namespace zylo::check::engine::memory
