// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A reader of a module's DWARF debug info (.debug_info, versions 2 to 5):
// its units, each unit's entries with their attributes, and the strings,
// addresses and ranges of addresses that attributes point to in the other
// sections. It reads what it is asked for, an entry at a time, so that a
// report that names one variable reads only the unit that holds it. Every
// read goes through a Cursor (image.h): a malformed section only leaves an
// entry out.

#ifndef ZYLO_CHECK_SRC_REPORT_DWARF_H
#define ZYLO_CHECK_SRC_REPORT_DWARF_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "report/image.h"

namespace zylo::check::engine::symbols::dwarf {

// The tags and attributes this reader's users ask for (DWARF 5, section 7).
namespace tag {
constexpr std::uint64_t kArray = 0x01;
constexpr std::uint64_t kClass = 0x02;
constexpr std::uint64_t kParameter = 0x05;
constexpr std::uint64_t kLexicalBlock = 0x0b;
constexpr std::uint64_t kMember = 0x0d;
constexpr std::uint64_t kStructure = 0x13;
constexpr std::uint64_t kUnion = 0x17;
constexpr std::uint64_t kInheritance = 0x1c;
constexpr std::uint64_t kInlined = 0x1d;
constexpr std::uint64_t kSubrange = 0x21;
constexpr std::uint64_t kSubprogram = 0x2e;
constexpr std::uint64_t kVariable = 0x34;
}  // namespace tag

namespace at {
constexpr std::uint64_t kLocation = 0x02;
constexpr std::uint64_t kName = 0x03;
constexpr std::uint64_t kByteSize = 0x0b;
constexpr std::uint64_t kLowPc = 0x11;
constexpr std::uint64_t kHighPc = 0x12;
constexpr std::uint64_t kUpperBound = 0x2f;
constexpr std::uint64_t kAbstractOrigin = 0x31;
constexpr std::uint64_t kCount = 0x37;
constexpr std::uint64_t kMemberLocation = 0x38;
constexpr std::uint64_t kFrameBase = 0x40;
constexpr std::uint64_t kDeclaredAt = 0x47;  // a definition's declaration, elsewhere
constexpr std::uint64_t kType = 0x49;
constexpr std::uint64_t kRanges = 0x55;
constexpr std::uint64_t kStrOffsetsBase = 0x72;
constexpr std::uint64_t kAddrBase = 0x73;
constexpr std::uint64_t kRnglistsBase = 0x74;
constexpr std::uint64_t kLoclistsBase = 0x8c;
}  // namespace at

// The sections an entry's attributes may point into; each empty when the
// file has none.
struct Sections {
    Cursor info;        // .debug_info
    Cursor abbrev;      // .debug_abbrev
    Cursor str;         // .debug_str
    Cursor lineStr;     // .debug_line_str
    Cursor strOffsets;  // .debug_str_offsets
    Cursor addr;        // .debug_addr
    Cursor rnglists;    // .debug_rnglists (DWARF 5)
    Cursor ranges;      // .debug_ranges (DWARF 2 to 4)
    Cursor loclists;    // .debug_loclists (DWARF 5)
    Cursor loc;         // .debug_loc (DWARF 2 to 4)
};

// One entry of a location list: where the code is, and the location's
// expression there.
struct Located {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    Cursor expression;
};

// An attribute's value, in the kind its form gives it.
struct Value {
    enum class Kind {
        None,          // a form read past (a flag, a list this reader does not follow)
        Number,        // a constant, unsigned or signed
        Address,       // an address in the module's file
        Reference,     // an entry, as its offset in .debug_info
        Block,         // an expression or a block of bytes
        String,        // `text`
        StringIndex,   // an index in the unit's string offsets
        AddressIndex,  // an index in the unit's addresses
        Offset,        // an offset in another section (a range list)
        ListIndex,     // an index in the unit's range lists
    };
    Kind kind = Kind::None;
    std::uint64_t number = 0;
    Cursor block;
    const char* text = nullptr;
};

// A debugging information entry: its tag (0: the end of a list of
// children) and its attributes, by name.
struct Entry {
    std::uint64_t offset = 0;  // in .debug_info
    std::uint64_t next = 0;    // the offset of the entry that follows it
    std::uint64_t tag = 0;
    bool children = false;
    std::vector<std::pair<std::uint64_t, Value>> attributes;

    const Value* find(std::uint64_t name) const {
        for (const auto& [own, value] : attributes) {
            if (own == name) return &value;
        }
        return nullptr;
    }
};

// A unit of .debug_info: its header, and what its first entry says that
// its other entries need.
struct Unit {
    std::uint64_t begin = 0;  // the offset of its header, where its length is
    std::uint64_t end = 0;    // the offset just past its last byte
    std::uint64_t first = 0;  // the offset of its first entry
    std::uint16_t version = 0;
    std::uint8_t addressSize = 0;
    bool wide = false;  // the 64-bit format
    std::uint64_t abbrevOffset = 0;
    std::uint64_t strOffsetsBase = 0;
    std::uint64_t addrBase = 0;
    std::uint64_t rnglistsBase = 0;
    std::uint64_t loclistsBase = 0;
    std::uintptr_t base = 0;  // the unit's low address, which range lists start from
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code;  // [begin, end) of its code
};

// The entries of one abbreviation: its tag, whether entries have children,
// and each attribute's name, form and (for an implicit constant) value.
struct Abbrev {
    std::uint64_t tag = 0;
    bool children = false;
    struct Field {
        std::uint64_t name = 0;
        std::uint64_t form = 0;
        std::int64_t implicit = 0;
    };
    std::vector<Field> fields;
};

class Reader {
  public:
    // Reads each unit's header and first entry: what its code's addresses
    // are, and the bases its other entries need.
    explicit Reader(const Sections& sections);

    const std::vector<Unit>& units() const {
        return units_;
    }
    // The entry at `offset` of `unit`; false when it cannot be read.
    bool entryAt(const Unit& unit, std::uint64_t offset, Entry& entry);
    // The entry at `offset` and its unit, for a reference from anywhere.
    bool entryAt(std::uint64_t offset, Entry& entry, const Unit*& unit);
    // Calls visit(entry, depth) for each entry from `offset` on, in the
    // order of the file, depth 0 for the first and its siblings, 1 for
    // their children, until the list that the first entry is in ends.
    template <typename Visit>
    void walk(const Unit& unit, std::uint64_t offset, Visit visit) {
        int depth = 0;
        Entry entry;
        while (offset < unit.end && entryAt(unit, offset, entry)) {
            offset = entry.next;
            if (entry.tag == 0) {
                if (--depth < 0) return;
                continue;
            }
            visit(const_cast<const Entry&>(entry), depth);
            if (entry.children) ++depth;
        }
    }

    // What a value names, in its unit: a string, an address, the ranges
    // of addresses that an entry's low and high address or range list give.
    const char* string(const Unit& unit, const Value& value) const;
    bool address(const Unit& unit, const Value& value, std::uintptr_t& address) const;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges(const Unit& unit,
                                                                  const Entry& entry) const;
    // The entries of the location list that a location attribute's value
    // points to; none for a value that is no list.
    std::vector<Located> locations(const Unit& unit, const Value& value) const;
    std::vector<Located> oldLocations(const Unit& unit, std::uint64_t offset) const;

  private:
    const std::map<std::uint64_t, Abbrev>& abbrevs(std::uint64_t offset);
    bool readValue(const Unit& unit, Cursor& bytes, std::uint64_t form, std::int64_t implicit,
                   Value& value) const;
    static bool readFixed(const Unit& unit, Cursor& bytes, std::uint64_t form,
                          std::int64_t implicit, Value& value);
    bool readVariable(const Unit& unit, Cursor& bytes, std::uint64_t form, Value& value) const;
    void rangeList(const Unit& unit, std::uint64_t offset,
                   std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& spans) const;
    void oldRangeList(const Unit& unit, std::uint64_t offset,
                      std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& spans) const;
    std::uintptr_t indexedAddress(const Unit& unit, std::uint64_t index) const;

    Sections sections_;
    std::vector<Unit> units_;
    std::map<std::uint64_t, std::map<std::uint64_t, Abbrev>> abbrevs_;  // by table offset
};

}  // namespace zylo::check::engine::symbols::dwarf

#endif  // ZYLO_CHECK_SRC_REPORT_DWARF_H
