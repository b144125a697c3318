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

#include "memory/memory.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "memory/races.h"
#include "model/execution.h"
#include "model/objects.h"
#include "report/symbols.h"
#include "report/trace.h"
#include "search/footprint.h"
#include "search/reduce.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::memory {
namespace {

constexpr std::uintptr_t kGranule = 4;
// Keys of memory lie in this range, apart from the keys of the platform
// objects, threads and the clock.
constexpr std::uint32_t kMemoryKeys = 0x40000000U;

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
const Block* blockAt(const Execution& r, std::uintptr_t address, std::uintptr_t& begin) {
    auto after = r.blocks.upper_bound(address);
    if (after == r.blocks.begin()) return nullptr;
    --after;
    if (address >= after->second.end) return nullptr;
    begin = after->first;
    return &after->second;
}

// The modelled thread on whose stack `address` lies, or kNobody.
int stackAt(const Session& s, std::uintptr_t address, std::uintptr_t& low, std::uintptr_t& high) {
    for (int t = 0; t < static_cast<int>(s.execution.threads.size()); ++t) {
        if (stackOf(s, t, low, high) && address >= low && address < high) return t;
    }
    return kNobody;
}

// The canonical frame address of a function's frame (its caller's stack
// pointer before the call) from the frame pointer its entry reported, or 0
// where that is not its own. On x86-64 a frame pointer points at the frame
// record, the saved frame pointer and then the return address, just below
// the canonical frame address; it is the function's own only if it lies on
// the stack and its record holds the return address of the call that the
// entry reported. The frames of a thread's calls are live while they are in
// its chain, so their records still hold what they held on entry.
std::uintptr_t frameAddressOf(const CallNode& node, std::uintptr_t low, std::uintptr_t high) {
#if defined(__x86_64__)
    constexpr std::uintptr_t kRecord = 2 * sizeof(void*);
    const std::uintptr_t frame = node.frame;
    if (frame < low || frame > high - kRecord || frame % sizeof(void*) != 0) return 0;
    const void* returnAddress = nullptr;
    std::memcpy(&returnAddress, reinterpret_cast<const void*>(frame + sizeof(void*)),  // NOLINT
                sizeof returnAddress);
    return returnAddress == node.pc ? frame + kRecord : 0;
#else
    static_cast<void>(node);
    static_cast<void>(low);
    static_cast<void>(high);
    return 0;
#endif
}

// The frame of thread `t`'s calls now that holds `at`, on its stack [low,
// high): the innermost whose canonical frame address lies above it, each
// callee's frame being below its caller's. Left unknown past a frame whose
// address is not known, which may hold `at` as well as any outer one.
void frameAt(const Races& races, int t, std::uintptr_t at, std::uintptr_t low, std::uintptr_t high,
             Place& place) {
    const auto index = static_cast<size_t>(t);
    int node = index < races.chainAt.size() ? races.chainAt[index] : kNone;
    const void* inner = nullptr;  // the return address into the frame, from its callee
    for (; node != kNone; node = races.chains[static_cast<size_t>(node)].parent) {
        const CallNode& call = races.chains[static_cast<size_t>(node)];
        const std::uintptr_t top = frameAddressOf(call, low, high);
        if (top == 0) return;
        if (at < top) {
            place.frameCode = call.code;
            place.framePc = inner;
            place.inFrame = static_cast<std::intptr_t>(at) - static_cast<std::intptr_t>(top);
            return;
        }
        inner = call.pc;
    }
}

Place placeAt(const Session& s, std::uintptr_t at) {
    Place place;
    std::uintptr_t begin = 0;
    if (const Block* block = blockAt(s.execution, at, begin)) {
        place.region = Region::Heap;
        place.thread = block->thread;
        place.ordinal = block->ordinal;
        place.step = block->step;
        place.offset = at - begin;
        place.size = block->end - begin;
        return place;
    }
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    place.thread = stackAt(s, at, low, high);
    if (place.thread != kNobody) {
        place.region = Region::Stack;
        place.offset = high - at;
        return place;
    }
    place.offset = at;
    return place;
}

// A location on a stack: the local variable that holds it, by the debug
// info; else its function's frame and the offset in it, which every build of
// the same source with the same compiler and flags shares; else, where the
// frame is not known, its depth below the stack's top.
std::string stackName(Session& s, const Place& place) {
    const std::string stack = threadName(place.thread) + "'s stack";
    if (place.frameCode == nullptr) return stack + " - " + std::to_string(place.offset);
    std::string function = symbols::functionAt(s, place.frameCode);
    if (function.empty()) function = symbols::codeAt(s, place.frameCode);
    const std::string local = symbols::localAt(s, place.frameCode, place.framePc, place.inFrame);
    if (!local.empty()) return local + " in " + function + ", on " + stack;
    return function + "'s frame - " + std::to_string(-place.inFrame) + ", on " + stack;
}

}  // namespace

Place placeOf(const void* address) {
    const Session& s = session();
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    Place place = placeAt(s, at);
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    if (place.region == Region::Stack && stackOf(s, place.thread, low, high))
        frameAt(s.execution.races, place.thread, at, low, high, place);
    return place;
}

int keyOf(const void* address) {
    return keyAt(reinterpret_cast<std::uintptr_t>(address));
}

int keyAt(std::uintptr_t at) {
    const Place place = placeAt(session(), at);
    switch (place.region) {
    case Region::Heap: {
        const auto owner = static_cast<std::uint64_t>(place.thread) << 32U;
        return keyFrom(Region::Heap, owner | static_cast<std::uint32_t>(place.ordinal),
                       place.offset / kGranule);
    }
    case Region::Stack:
        return keyFrom(Region::Stack, static_cast<std::uint64_t>(place.thread),
                       place.offset / kGranule);
    case Region::Fixed:
        break;
    }
    return keyFrom(Region::Fixed, place.offset / kGranule, 0);
}

std::string nameOf(const void* address) {
    return nameOf(address, placeOf(address));
}

std::string nameOf(const void* address, const Place& place) {
    Session& s = session();
    auto* const label = s.execution.labels.find(address);
    if (label != s.execution.labels.end()) return label->second;
    switch (place.region) {
    case Region::Heap: {
        const std::string at = place.offset != 0 ? " + " + std::to_string(place.offset) : "";
        return threadName(place.thread) + "'s heap block " + std::to_string(place.ordinal) + " (" +
               std::to_string(place.size) + " bytes)" + at + ", allocated " + afterStep(place.step);
    }
    case Region::Stack:
        return stackName(s, place);
    case Region::Fixed:
        break;
    }
    std::string variable = symbols::dataAt(s, address);
    if (!variable.empty()) return variable;
    std::ostringstream text;
    text << std::showbase << std::hex << place.offset;
    return text.str();
}

void allocated(const void* block, size_t size) {
    Execution& r = execution();
    const int self = me();
    if (r.allocations.size() <= static_cast<size_t>(self))
        r.allocations.resize(static_cast<size_t>(self) + 1, 0);
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t end = begin + (size > 0 ? size : 1);
    r.blocks[begin] = Block{end, self, r.allocations[static_cast<size_t>(self)]++, r.step};
    races::allocated(begin, end);
}

void freed(const void* block, const void* pc) {
    Execution& r = execution();
    const auto found = r.blocks.find(reinterpret_cast<std::uintptr_t>(block));
    if (found == r.blocks.end()) return;
    // Checked while the block is still known, which names it in a report.
    races::freed(found->first, found->second.end, pc);
    r.blocks.erase(found);
}

void access(const void* address, size_t size, bool write) {
    Session& s = session();
    if (!reduce::on(s) || s.reduction.redundant) return;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const Access kind = write ? Access::Write : Access::Read;
    const std::uintptr_t last = (at + (size > 0 ? size : 1) - 1) / kGranule;
    for (std::uintptr_t granule = at / kGranule; granule <= last; ++granule) {
        reduce::touchMemory(s, keyAt(granule * kGranule), kind);
    }
}

}  // namespace zylo::check::engine::memory
