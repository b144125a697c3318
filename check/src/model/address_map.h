// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A map from addresses to what an execution knows of them (its platform
// objects, their handles, their labels) that keeps its memory from one
// execution to the next: clear() forgets the entries but not their storage,
// so that once an execution like the next has run, the next allocates
// nothing. Entries stay in the order they were made, which is the order a
// report lists them in. Found by an open-addressing index whose slots are
// stamped with the clear they belong to, so that clearing it is one count.

#ifndef ZYLO_CHECK_SRC_MODEL_ADDRESS_MAP_H
#define ZYLO_CHECK_SRC_MODEL_ADDRESS_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zylo::check::engine {

// How an entry's value is made fresh for a new address. By default a value
// made anew; a type whose members keep buffers worth keeping says otherwise.
template <typename T>
void renew(T& value) {
    value = T{};
}

template <typename T>
class AddressMap {
  public:
    using Entry = std::pair<const void*, T>;

    Entry* find(const void* address) {
        const size_t slot = slotOf(address);
        return slots_.empty() || slots_[slot].clear != clears_ ? end()
                                                               : &entries_[slots_[slot].entry];
    }
    const Entry* find(const void* address) const {
        return const_cast<AddressMap*>(this)->find(address);
    }

    // The entry of `address`, made with a fresh value if there is none.
    T& operator[](const void* address) {
        if (Entry* found = find(address); found != end()) return found->second;
        if (2 * (count_ + 1) > slots_.size()) grow();
        if (count_ == entries_.size()) {
            entries_.emplace_back();
        } else {
            renew(entries_[count_].second);
        }
        Entry& entry = entries_[count_];
        entry.first = address;
        slots_[slotOf(address)] = Slot{address, count_, clears_};
        ++count_;
        return entry.second;
    }

    // The entry of an address known to be there.
    T& at(const void* address) {
        Entry* found = find(address);
        if (found == end()) std::abort();
        return found->second;
    }
    const T& at(const void* address) const {
        return const_cast<AddressMap*>(this)->at(address);
    }

    void clear() {
        count_ = 0;
        ++clears_;
    }

    Entry* begin() {
        return entries_.data();
    }
    Entry* end() {
        return entries_.data() + count_;
    }
    const Entry* begin() const {
        return entries_.data();
    }
    const Entry* end() const {
        return entries_.data() + count_;
    }

  private:
    struct Slot {
        const void* address = nullptr;
        size_t entry = 0;
        std::uint64_t clear = 0;  // the clear it was filled after; 0: never
    };

    // The slot that holds `address`, or the empty one where it would go.
    size_t slotOf(const void* address) const {
        if (slots_.empty()) return 0;
        const size_t mask = slots_.size() - 1;
        const auto bits = reinterpret_cast<std::uintptr_t>(address);
        size_t slot = static_cast<size_t>((bits >> 3) * 0x9E3779B97F4A7C15ULL) & mask;
        while (slots_[slot].clear == clears_ && slots_[slot].address != address)
            slot = (slot + 1) & mask;
        return slot;
    }

    // Twice the slots, refilled from the entries.
    void grow() {
        slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), Slot{});
        for (size_t i = 0; i < count_; ++i)
            slots_[slotOf(entries_[i].first)] = Slot{entries_[i].first, i, clears_};
    }

    std::vector<Entry> entries_;  // the first count_ are this execution's
    std::vector<Slot> slots_;     // a power of two of them, at most half full
    size_t count_ = 0;
    std::uint64_t clears_ = 1;
};

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_ADDRESS_MAP_H
