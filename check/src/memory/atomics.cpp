// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The atomics of code built for the check under the C++ memory model: each
// load may read any store that the model lets it read at that point, and
// each store may take its place before others in its atomic's modification
// order where nothing orders them, as the repaired C++ model (RC11, Lahav
// et al., PLDI 2017) allows, for programs without load buffering (a load
// reads only stores made before it in the schedule).
//
// Each atomic keeps its stores, messages, in modification order; the value
// found in its memory before any store of code built for the check is its
// first. Coherence bounds what an operation may see: nothing older than a
// message that an operation happening before it read or stored. The race
// detector's clocks (races.cpp) are that happens-before, with every mutex,
// condition, semaphore, barrier, thread start and join, and atomic
// release and acquire (with fences and release sequences) in it; so each
// atomic keeps, per thread, the messages the thread read or stored with the
// thread's own clock entry then, and an operation's lowest message is the
// latest of those that the operating thread's clock covers. A load reads a
// message from there on; a store goes anywhere after it, but never between
// a message and the read-modify-write that read it; a read-modify-write
// reads a message no other one read, and goes right after it.
// The sequentially consistent operations and fences are in one total order,
// the schedule's. Such fences share one clock of what they have seen, which
// each takes in and then adds to, and each sees every atomic's last
// sequentially consistent store. A sequentially consistent load or store
// reads or stores no lower than its atomic's last sequentially consistent
// store, nor than a store that happens before a fence of that order made
// before it; it orders nothing else, as the model has it (a release store
// and a sequentially consistent load of another atomic are no fence).
//
// Which message a load reads and where a store goes are decisions, the
// newest message and the last place first, so that an execution that takes
// option 0 at each is sequentially consistent; with MemoryModel::Sequential
// they are the only options. A thread's loads with nothing between them
// but loads, yields and clock reads are one look: a load there does not
// read a message that the look read before, with no message new to the
// look read since, while another is there. It would repeat what the thread
// saw already and keep it waiting, and a loop that waits could read it
// forever; the execution where it reads that message again is the one where
// the newer stores come later, which the schedules explore. (A seqlock's
// reader that reads its count, then data newer than the count, then the
// count again is no repeat: the data was new to it.)

#include "memory/atomics.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "memory/races.h"
#include "model/execution.h"
#include "search/decisions.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::atomics {
namespace {

// The instrumentation's memory orders.
constexpr int kSequential = 5;

bool weak(const Session& s) {
    return s.options.memory == MemoryModel::Cxx;
}

Message& messageAt(Atomics& atomics, int index) {
    return atomics.messages[static_cast<size_t>(index)];
}

AtomicPlace& placeAt(Atomics& atomics, int atomic) {
    return atomics.places[static_cast<size_t>(atomic)];
}

std::vector<int>& perThread(std::vector<std::vector<int>>& all, int thread) {
    const auto index = static_cast<size_t>(thread);
    if (all.size() <= index) all.resize(index + 1);
    return all[index];
}

void joinInto(std::vector<int>& into, const std::vector<int>& from) {
    if (into.size() < from.size()) into.resize(from.size(), 0);
    for (size_t t = 0; t < from.size(); ++t)
        into[t] = std::max(into[t], from[t]);
}

// Adds a message at `rank` of the atomic's order.
int addMessage(Atomics& atomics, int atomic, size_t rank, Message message) {
    const int index = static_cast<int>(atomics.messages.size());
    message.atomic = atomic;
    atomics.messages.push_back(std::move(message));
    std::vector<int>& order = placeAt(atomics, atomic).order;
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(rank), index);
    for (size_t k = rank; k < order.size(); ++k)
        messageAt(atomics, order[k]).rank = static_cast<int>(k);
    return index;
}

Message found(AtomicBits memory, int step) {
    Message message;
    message.value = memory;
    message.found = true;
    message.step = step;
    return message;
}

// The atomic at `address`, with the value its memory holds as its newest
// message: a first message for one not seen before, or one more when its
// memory no longer holds its newest store's value (code not built for the
// check, or a plain write, changed it). One seen with another size starts
// afresh: accesses of mixed sizes are not modelled.
int placeOf(Atomics& atomics, const void* address, size_t size, AtomicBits memory) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto known = atomics.byAddress.find(at);
    if (known == atomics.byAddress.end() || placeAt(atomics, known->second).size != size) {
        const int atomic = static_cast<int>(atomics.places.size());
        atomics.places.emplace_back();
        placeAt(atomics, atomic).address = at;
        placeAt(atomics, atomic).size = size;
        atomics.byAddress[at] = atomic;
        addMessage(atomics, atomic, 0, found(memory, 0));
        return atomic;
    }
    const int atomic = known->second;
    const std::vector<int>& order = placeAt(atomics, atomic).order;
    if (messageAt(atomics, order.back()).value != memory)
        addMessage(atomics, atomic, order.size(), found(memory, execution().step));
    return atomic;
}

// What the calling thread's operations are ordered after: its clock, and
// what its sequentially consistent fences took in.
std::vector<int> coveredNow(Atomics& atomics) {
    std::vector<int> covered = races::clockNow();
    joinInto(covered, perThread(atomics.fenced, me()));
    return covered;
}

// The lowest rank of `atomic` that an operation ordered after `covered` may
// read or store at: the latest message an observation it covers saw.
int lowestRank(Atomics& atomics, int atomic, const std::vector<int>& covered) {
    const AtomicPlace& place = placeAt(atomics, atomic);
    int lowest = 0;
    for (size_t t = 0; t < place.seen.size() && t < covered.size(); ++t) {
        const std::vector<Observation>& seen = place.seen[t];
        const auto past = std::upper_bound(
            seen.begin(), seen.end(), covered[t],
            [](int clock, const Observation& observation) { return clock < observation.clock; });
        if (past != seen.begin())
            lowest = std::max(lowest, messageAt(atomics, std::prev(past)->message).rank);
    }
    return lowest;
}

// The calling thread read or stored `message`: an observation at its clock
// entry now.
void observe(Atomics& atomics, int message) {
    const int self = me();
    AtomicPlace& place = placeAt(atomics, messageAt(atomics, message).atomic);
    if (place.seen.size() <= static_cast<size_t>(self))
        place.seen.resize(static_cast<size_t>(self) + 1);
    const int clock = races::clockNow()[static_cast<size_t>(self)];
    place.seen[static_cast<size_t>(self)].push_back(Observation{clock, message});
}

// The lowest rank of `atomic` that an operation of the calling thread with
// `order` may read or store at. A sequentially consistent access is one of
// the total order of them all and of the sequentially consistent fences,
// the order of the schedule: it reads and stores no lower than the atomic's
// last sequentially consistent store before it, nor than a store that
// happens before a fence of that order before it (which would put it before
// them). It takes in nothing else: unlike a fence, it orders none of its
// thread's other accesses.
int lowestFor(Atomics& atomics, int atomic, int order) {
    int lowest = lowestRank(atomics, atomic, coveredNow(atomics));
    if (order != kSequential) return lowest;
    lowest = std::max(lowest, lowestRank(atomics, atomic, atomics.sequential));
    const int last = placeAt(atomics, atomic).lastSequential;
    if (last != kNone) lowest = std::max(lowest, messageAt(atomics, last).rank);
    return lowest;
}

// A sequentially consistent store, or read-modify-write, is its atomic's
// last of that order.
void noteSequential(Atomics& atomics, int stored, int order) {
    if (order != kSequential) return;
    placeAt(atomics, messageAt(atomics, stored).atomic).lastSequential = stored;
}

// The messages a read of `atomic` may read, newest first.
std::vector<int>& candidates(Session& s, int atomic, int lowest) {
    Atomics& atomics = s.execution.atomics;
    const std::vector<int>& order = placeAt(atomics, atomic).order;
    std::vector<int>& found = s.early;
    found.clear();
    for (size_t k = order.size(); k-- > static_cast<size_t>(lowest);) {
        found.push_back(order[k]);
        if (!weak(s)) break;
    }
    return found;
}

// Picks one of `options` (the first the default) as a decision of `kind`.
int pick(const std::vector<int>& options, Decision kind) {
    return options[static_cast<size_t>(decide(kind, static_cast<int>(options.size())))];
}

// The calling thread's look, begun afresh where a step without effect
// ended the one before.
Atomics::Look& lookOf(Atomics& atomics) {
    const auto self = static_cast<size_t>(me());
    if (atomics.looks.size() <= self) atomics.looks.resize(self + 1);
    Atomics::Look& look = atomics.looks[self];
    const int now = execution().thread(me()).looks;
    if (look.look != now) {
        look.look = now;
        look.fresh = 0;
        look.read.clear();
        look.sites.clear();
    }
    return look;
}

// Whether reading `message` at the load at `pc` repeats what `look` read:
// read there before in it, with nothing new read since.
bool repeats(const Atomics::Look& look, const void* pc, int message) {
    const auto found = look.sites.find({pc, message});
    return found != look.sites.end() && found->second == look.fresh;
}

// Leaves out of `options` (newest first) the messages that would repeat
// what the look read at `pc`, unless that leaves none.
void leaveRepeats(Atomics& atomics, const void* pc, std::vector<int>& options) {
    if (options.size() <= 1) return;
    const Atomics::Look& look = lookOf(atomics);
    auto repeating = [&look, pc](int message) { return repeats(look, pc, message); };
    const auto kept = std::remove_if(options.begin() + 1, options.end(), repeating);
    options.erase(kept, options.end());
    if (repeating(options.front()) && options.size() > 1) options.erase(options.begin());
}

void noteLook(Atomics& atomics, const void* pc, int message) {
    Atomics::Look& look = lookOf(atomics);
    if (look.read.find(message) == look.read.end()) ++look.fresh;
    look.read[message] = look.fresh;
    look.sites[{pc, message}] = look.fresh;
}

// A read of message `read` with `order` by the calling thread. A message
// found in memory, not stored by code built for the check, is taken to
// release what any mutex has handed on so far (races.cpp), unless it is the
// value an atomic that code built for the check stores to held before.
void takeRead(Atomics& atomics, const void* pc, int read, int order) {
    const Message& message = messageAt(atomics, read);
    observe(atomics, read);
    noteLook(atomics, pc, read);
    const bool stored = placeAt(atomics, message.atomic).stored;
    const bool unknown = message.found && (message.rank > 0 || !stored);
    races::readAtomic(message.clock, unknown, order);
}

// A store by the calling thread of `value` at `rank` of `atomic`'s order,
// after `read` for a read-modify-write (kNone for a store): observed before
// its release moves the thread's clock on.
int addStore(Atomics& atomics, int atomic, size_t rank, AtomicBits value, int order, int read) {
    Message stored;
    stored.value = value;
    stored.step = execution().step;
    const int index = addMessage(atomics, atomic, rank, std::move(stored));
    placeAt(atomics, atomic).stored = true;
    observe(atomics, index);
    static const std::vector<int> kNothing;
    const std::vector<int> continued = read == kNone ? kNothing : messageAt(atomics, read).clock;
    messageAt(atomics, index).clock = races::writeAtomic(order, continued);
    return index;
}

}  // namespace

Done load(const void* pc, const void* address, size_t size, AtomicBits memory, int order) {
    Session& s = session();
    Atomics& atomics = s.execution.atomics;
    const int atomic = placeOf(atomics, address, size, memory);
    const int lowest = lowestFor(atomics, atomic, order);
    std::vector<int>& options = candidates(s, atomic, lowest);
    leaveRepeats(atomics, pc, options);
    Done done;
    done.read = pick(options, Decision::Reads);
    done.readNewest = done.read == placeAt(atomics, atomic).order.back();
    done.repeats = repeats(lookOf(atomics), pc, done.read);
    takeRead(atomics, pc, done.read, order);
    return done;
}

Done store(const void* address, size_t size, AtomicBits memory, AtomicBits value, int order) {
    Session& s = session();
    Atomics& atomics = s.execution.atomics;
    const int atomic = placeOf(atomics, address, size, memory);
    const auto lowest = static_cast<size_t>(lowestFor(atomics, atomic, order));
    const std::vector<int>& ranked = placeAt(atomics, atomic).order;
    // The ranks it may take, last first: after what its thread knows, and
    // not between a message and the read-modify-write that read it.
    std::vector<int>& ranks = s.early;
    ranks.clear();
    for (size_t rank = ranked.size(); rank > lowest; --rank) {
        const bool splits = rank < ranked.size() && messageAt(atomics, ranked[rank - 1]).taken;
        if (!splits) ranks.push_back(static_cast<int>(rank));
        if (!weak(s)) break;
    }
    const auto rank = static_cast<size_t>(pick(ranks, Decision::Places));
    Done done;
    done.storedLast = rank == ranked.size();
    done.stored = addStore(atomics, atomic, rank, value, order, kNone);
    noteSequential(atomics, done.stored, order);
    return done;
}

int updateRead(const void* pc, const void* address, size_t size, AtomicBits memory, int order,
               bool (*replaces)(const void* context, AtomicBits read), const void* context) {
    Session& s = session();
    Atomics& atomics = s.execution.atomics;
    const int atomic = placeOf(atomics, address, size, memory);
    std::vector<int>& options = candidates(s, atomic, lowestFor(atomics, atomic, order));
    // A message another read-modify-write read is followed by it: this one
    // may read it only where it fails, as a load.
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [&](int index) {
                                     const Message& read = messageAt(atomics, index);
                                     return read.taken && replaces(context, read.value);
                                 }),
                  options.end());
    if (options.empty()) options.push_back(placeAt(atomics, atomic).order.back());
    leaveRepeats(atomics, pc, options);
    return pick(options, Decision::Reads);
}

int updateStore(const void* pc, int read, AtomicBits value, int order) {
    Atomics& atomics = execution().atomics;
    takeRead(atomics, pc, read, order);
    Message& replaced = messageAt(atomics, read);
    replaced.taken = true;
    const int atomic = replaced.atomic;
    const auto rank = static_cast<size_t>(replaced.rank) + 1;
    const int stored = addStore(atomics, atomic, rank, value, order, read);
    noteSequential(atomics, stored, order);
    return stored;
}

void updateFailed(const void* pc, int read, int order) {
    Atomics& atomics = execution().atomics;
    takeRead(atomics, pc, read, order);
}

void fence(int order) {
    // Its order for plain data and what its thread may read is the race
    // detector's (an acquire fence takes in what the loads before it read,
    // a release fence hands on to the relaxed stores after it); a
    // sequentially consistent one also takes in what the fences of that
    // order before it saw, sees each atomic's last sequentially consistent
    // store (what happens after it may not read older), and adds what it
    // saw to what they share, before its release moves its thread's clock
    // on.
    if (order != kSequential) return;
    Atomics& atomics = execution().atomics;
    joinInto(perThread(atomics.fenced, me()), atomics.sequential);
    races::tick();
    for (size_t atomic = 0; atomic < atomics.places.size(); ++atomic) {
        const int last = atomics.places[atomic].lastSequential;
        if (last == kNone) continue;
        const int lowest = lowestRank(atomics, static_cast<int>(atomic), coveredNow(atomics));
        if (messageAt(atomics, last).rank > lowest) observe(atomics, last);
    }
    joinInto(atomics.sequential, coveredNow(atomics));
}

const Message& message(int index) {
    return execution().atomics.messages[static_cast<size_t>(index)];
}

const Message& newest(const Message& of) {
    Atomics& atomics = execution().atomics;
    return messageAt(atomics, placeAt(atomics, of.atomic).order.back());
}

const Message& following(const Message& of) {
    Atomics& atomics = execution().atomics;
    const std::vector<int>& order = placeAt(atomics, of.atomic).order;
    const auto next = static_cast<size_t>(of.rank) + 1;
    return messageAt(atomics, next < order.size() ? order[next] : order.back());
}

bool sawNewest() {
    Atomics& atomics = execution().atomics;
    const auto self = static_cast<size_t>(me());
    if (atomics.looks.size() <= self) return true;
    const Atomics::Look& look = atomics.looks[self];
    if (look.look != execution().thread(me()).looks) return true;
    for (const auto& entry : look.read) {
        const Message& read = messageAt(atomics, entry.first);
        const int newest = placeAt(atomics, read.atomic).order.back();
        if (look.read.count(newest) == 0) return false;
    }
    return true;
}

void forget(Atomics& atomics, std::uintptr_t begin, std::uintptr_t end) {
    atomics.byAddress.erase(atomics.byAddress.lower_bound(begin),
                            atomics.byAddress.lower_bound(end));
}

}  // namespace zylo::check::engine::atomics
