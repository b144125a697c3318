// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The DWARF debug info's units and entries (dwarf.h): each form an
// attribute's value may take, read or read past, and the tables that
// indexed forms and range lists point into.

#include "report/dwarf.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace zylo::check::engine::symbols::dwarf {
namespace {

// The forms (DWARF 5, section 7.5.6, and the GNU extensions g++ may emit).
enum Form : std::uint64_t {
    kAddr = 0x01,
    kBlock2 = 0x03,
    kBlock4 = 0x04,
    kData2 = 0x05,
    kData4 = 0x06,
    kData8 = 0x07,
    kString = 0x08,
    kBlock = 0x09,
    kBlock1 = 0x0a,
    kData1 = 0x0b,
    kFlag = 0x0c,
    kSdata = 0x0d,
    kStrp = 0x0e,
    kUdata = 0x0f,
    kRefAddr = 0x10,
    kRef1 = 0x11,
    kRef2 = 0x12,
    kRef4 = 0x13,
    kRef8 = 0x14,
    kRefUdata = 0x15,
    kIndirect = 0x16,
    kSecOffset = 0x17,
    kExprloc = 0x18,
    kFlagPresent = 0x19,
    kStrx = 0x1a,
    kAddrx = 0x1b,
    kRefSup4 = 0x1c,
    kStrpSup = 0x1d,
    kData16 = 0x1e,
    kLineStrp = 0x1f,
    kRefSig8 = 0x20,
    kImplicitConst = 0x21,
    kLoclistx = 0x22,
    kRnglistx = 0x23,
    kRefSup8 = 0x24,
    kStrx1 = 0x25,
    kStrx2 = 0x26,
    kStrx3 = 0x27,
    kStrx4 = 0x28,
    kAddrx1 = 0x29,
    kAddrx2 = 0x2a,
    kAddrx3 = 0x2b,
    kAddrx4 = 0x2c,
    kGnuAddrIndex = 0x1f01,
    kGnuStrIndex = 0x1f02,
    kGnuRefAlt = 0x1f20,
    kGnuStrpAlt = 0x1f21,
};

constexpr std::uint8_t kUnitCompile = 0x01;
constexpr std::uint8_t kUnitPartial = 0x03;

// The range list entries (DWARF 5, section 7.25).
enum RangeEntry : std::uint8_t {
    kEndOfList = 0,
    kBaseAddressx = 1,
    kStartxEndx = 2,
    kStartxLength = 3,
    kOffsetPair = 4,
    kBaseAddress = 5,
    kStartEnd = 6,
    kStartLength = 7,
};

// The location list entries (DWARF 5, section 7.7.3).
enum LocationEntry : std::uint8_t {
    kLocEndOfList = 0,
    kLocBaseAddressx = 1,
    kLocStartxEndx = 2,
    kLocStartxLength = 3,
    kLocOffsetPair = 4,
    kLocDefault = 5,
    kLocBaseAddress = 6,
    kLocStartEnd = 7,
    kLocStartLength = 8,
};

std::uint64_t readSized(Cursor& bytes, unsigned size) {
    switch (size) {
    case 1:
        return bytes.read<std::uint8_t>();
    case 2:
        return bytes.read<std::uint16_t>();
    case 3: {
        const std::uint64_t low = bytes.read<std::uint16_t>();
        return low | static_cast<std::uint64_t>(bytes.read<std::uint8_t>()) << 16U;
    }
    case 4:
        return bytes.read<std::uint32_t>();
    default:
        return bytes.read<std::uint64_t>();
    }
}

Value numbered(Value::Kind kind, std::uint64_t number) {
    Value value;
    value.kind = kind;
    value.number = number;
    return value;
}

Value blockOf(Cursor& bytes, std::uint64_t length) {
    Value value;
    value.kind = Value::Kind::Block;
    value.block = bytes.take(length);
    return value;
}

// A unit's header, from after its length: false for a unit that holds no
// code's entries (a type unit, a split unit's skeleton) or that cannot be
// read.
bool readHeader(Cursor& header, Unit& unit) {
    unit.version = header.read<std::uint16_t>();
    if (unit.version < 2 || unit.version > 5) return false;
    if (unit.version >= 5) {
        const auto type = header.read<std::uint8_t>();
        unit.addressSize = header.read<std::uint8_t>();
        unit.abbrevOffset = header.offset(unit.wide);
        if (type != kUnitCompile && type != kUnitPartial) return false;
    } else {
        unit.abbrevOffset = header.offset(unit.wide);
        unit.addressSize = header.read<std::uint8_t>();
    }
    return !header.bad() && unit.addressSize == sizeof(std::uintptr_t);
}

}  // namespace

Reader::Reader(const Sections& sections) : sections_(sections) {
    Cursor info = sections_.info;
    while (!info.done() && !info.bad()) {
        Unit unit;
        unit.begin = info.at();
        std::uint64_t length = info.read<std::uint32_t>();
        unit.wide = length == 0xffffffffU;
        if (unit.wide) length = info.read<std::uint64_t>();
        const std::uint64_t begin = info.at();
        Cursor header = info.take(length);
        if (info.bad()) break;
        unit.end = begin + length;
        if (!readHeader(header, unit)) continue;
        unit.first = begin + header.at();
        Entry root;
        if (!entryAt(unit, unit.first, root)) continue;
        // The bases come first: the root's own strings and addresses may be
        // indexed through them.
        if (const Value* base = root.find(at::kStrOffsetsBase)) unit.strOffsetsBase = base->number;
        if (const Value* base = root.find(at::kAddrBase)) unit.addrBase = base->number;
        if (const Value* base = root.find(at::kRnglistsBase)) unit.rnglistsBase = base->number;
        if (const Value* base = root.find(at::kLoclistsBase)) unit.loclistsBase = base->number;
        if (const Value* low = root.find(at::kLowPc)) address(unit, *low, unit.base);
        unit.code = ranges(unit, root);
        units_.push_back(std::move(unit));
    }
}

const std::map<std::uint64_t, Abbrev>& Reader::abbrevs(std::uint64_t offset) {
    const auto known = abbrevs_.find(offset);
    if (known != abbrevs_.end()) return known->second;
    std::map<std::uint64_t, Abbrev>& table = abbrevs_[offset];
    Cursor bytes = sections_.abbrev.from(offset);
    for (std::uint64_t code = bytes.uleb(); code != 0 && !bytes.bad(); code = bytes.uleb()) {
        Abbrev abbrev;
        abbrev.tag = bytes.uleb();
        abbrev.children = bytes.read<std::uint8_t>() != 0;
        for (;;) {
            Abbrev::Field field;
            field.name = bytes.uleb();
            field.form = bytes.uleb();
            if (field.form == kImplicitConst) field.implicit = bytes.sleb();
            if ((field.name == 0 && field.form == 0) || bytes.bad()) break;
            abbrev.fields.push_back(field);
        }
        table.emplace(code, std::move(abbrev));
    }
    return table;
}

bool Reader::readValue(const Unit& unit, Cursor& bytes, std::uint64_t form, std::int64_t implicit,
                       Value& value) const {
    // An indirect form names the value's form in the data, before it.
    while (form == kIndirect && !bytes.bad())
        form = bytes.uleb();
    return readFixed(unit, bytes, form, implicit, value) || readVariable(unit, bytes, form, value);
}

// The forms of numbers, flags, addresses and references. False for any other.
bool Reader::readFixed(const Unit& unit, Cursor& bytes, std::uint64_t form, std::int64_t implicit,
                       Value& value) {
    switch (form) {
    case kAddr:
        value = numbered(Value::Kind::Address, readSized(bytes, unit.addressSize));
        return true;
    case kData1:
    case kData2:
    case kData4:
    case kData8: {
        const unsigned size = form == kData1 ? 1 : form == kData2 ? 2 : form == kData4 ? 4 : 8;
        value = numbered(Value::Kind::Number, readSized(bytes, size));
        return true;
    }
    case kUdata:
        value = numbered(Value::Kind::Number, bytes.uleb());
        return true;
    case kSdata:
        value = numbered(Value::Kind::Number, static_cast<std::uint64_t>(bytes.sleb()));
        return true;
    case kImplicitConst:
        value = numbered(Value::Kind::Number, static_cast<std::uint64_t>(implicit));
        return true;
    case kData16:
        bytes.skip(16);
        return true;
    case kFlag:
        bytes.skip(1);
        return true;
    case kFlagPresent:
        return true;
    case kRefAddr:
        value =
            numbered(Value::Kind::Reference, unit.version <= 2 ? readSized(bytes, unit.addressSize)
                                                               : bytes.offset(unit.wide));
        return true;
    case kRef1:
    case kRef2:
    case kRef4:
    case kRef8:
    case kRefUdata: {
        const unsigned size = form == kRef1 ? 1 : form == kRef2 ? 2 : form == kRef4 ? 4 : 8;
        const std::uint64_t relative = form == kRefUdata ? bytes.uleb() : readSized(bytes, size);
        // Relative to the unit's header, which starts where its length does.
        value = numbered(Value::Kind::Reference, unit.begin + relative);
        return true;
    }
    case kSecOffset:
        value = numbered(Value::Kind::Offset, bytes.offset(unit.wide));
        return true;
    case kLoclistx:
    case kRnglistx:
        value = numbered(Value::Kind::ListIndex, bytes.uleb());
        return true;
    default:
        return false;
    }
}

// The forms of strings, indices and blocks. False for any other, and for
// one not known at all.
bool Reader::readVariable(const Unit& unit, Cursor& bytes, std::uint64_t form, Value& value) const {
    const unsigned offsetSize = unit.wide ? 8 : 4;
    switch (form) {
    case kString:
        value.kind = Value::Kind::String;
        value.text = bytes.string();
        return true;
    case kStrp:
    case kLineStrp:
        value.kind = Value::Kind::String;
        value.text =
            stringAt(form == kStrp ? sections_.str : sections_.lineStr, bytes.offset(unit.wide));
        return true;
    case kStrpSup:
    case kGnuStrpAlt:
    case kGnuRefAlt:
    case kRefSup4:
        // In another file (a supplementary or an alternate one): not read.
        bytes.skip(form == kRefSup4 ? 4 : offsetSize);
        return true;
    case kRefSup8:
    case kRefSig8:
        bytes.skip(8);
        return true;
    case kStrx:
    case kGnuStrIndex:
        value = numbered(Value::Kind::StringIndex, bytes.uleb());
        return true;
    case kStrx1:
    case kStrx2:
    case kStrx3:
    case kStrx4:
        value = numbered(Value::Kind::StringIndex,
                         readSized(bytes, static_cast<unsigned>(form - kStrx1 + 1)));
        return true;
    case kAddrx:
    case kGnuAddrIndex:
        value = numbered(Value::Kind::AddressIndex, bytes.uleb());
        return true;
    case kAddrx1:
    case kAddrx2:
    case kAddrx3:
    case kAddrx4:
        value = numbered(Value::Kind::AddressIndex,
                         readSized(bytes, static_cast<unsigned>(form - kAddrx1 + 1)));
        return true;
    case kExprloc:
    case kBlock:
        value = blockOf(bytes, bytes.uleb());
        return true;
    case kBlock1:
        value = blockOf(bytes, bytes.read<std::uint8_t>());
        return true;
    case kBlock2:
        value = blockOf(bytes, bytes.read<std::uint16_t>());
        return true;
    case kBlock4:
        value = blockOf(bytes, bytes.read<std::uint32_t>());
        return true;
    default:
        return false;
    }
}

bool Reader::entryAt(const Unit& unit, std::uint64_t offset, Entry& entry) {
    if (offset < unit.first || offset >= unit.end) return false;
    Cursor bytes = sections_.info.from(offset).take(unit.end - offset);
    entry.offset = offset;
    entry.attributes.clear();
    const std::uint64_t code = bytes.uleb();
    entry.tag = 0;
    entry.children = false;
    if (code != 0) {
        const auto& table = abbrevs(unit.abbrevOffset);
        const auto abbrev = table.find(code);
        if (abbrev == table.end()) return false;
        entry.tag = abbrev->second.tag;
        entry.children = abbrev->second.children;
        for (const Abbrev::Field& field : abbrev->second.fields) {
            Value value;
            if (!readValue(unit, bytes, field.form, field.implicit, value)) return false;
            if (value.kind != Value::Kind::None) entry.attributes.emplace_back(field.name, value);
        }
    }
    entry.next = offset + bytes.at();
    return !bytes.bad();
}

bool Reader::entryAt(std::uint64_t offset, Entry& entry, const Unit*& unit) {
    const auto after =
        std::upper_bound(units_.begin(), units_.end(), offset,
                         [](std::uint64_t at, const Unit& own) { return at < own.end; });
    if (after == units_.end()) return false;
    unit = &*after;
    return entryAt(*after, offset, entry);
}

const char* Reader::string(const Unit& unit, const Value& value) const {
    if (value.kind == Value::Kind::String) return value.text;
    if (value.kind != Value::Kind::StringIndex) return nullptr;
    const unsigned size = unit.wide ? 8 : 4;
    Cursor offsets = sections_.strOffsets.from(unit.strOffsetsBase + value.number * size);
    const std::uint64_t offset = readSized(offsets, size);
    return offsets.bad() ? nullptr : stringAt(sections_.str, offset);
}

std::uintptr_t Reader::indexedAddress(const Unit& unit, std::uint64_t index) const {
    Cursor table = sections_.addr.from(unit.addrBase + index * unit.addressSize);
    return table.read<std::uintptr_t>();
}

bool Reader::address(const Unit& unit, const Value& value, std::uintptr_t& address) const {
    if (value.kind == Value::Kind::Address) {
        address = value.number;
        return true;
    }
    if (value.kind != Value::Kind::AddressIndex) return false;
    address = indexedAddress(unit, value.number);
    return address != 0;
}

void Reader::rangeList(const Unit& unit, std::uint64_t offset,
                       std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& spans) const {
    Cursor list = sections_.rnglists.from(offset);
    std::uintptr_t base = unit.base;
    for (int entries = 0; !list.bad() && entries < 100000; ++entries) {
        const auto kind = list.read<std::uint8_t>();
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        switch (kind) {
        case kEndOfList:
            return;
        case kBaseAddressx:
            base = indexedAddress(unit, list.uleb());
            continue;
        case kBaseAddress:
            base = list.read<std::uintptr_t>();
            continue;
        case kStartxEndx:
            begin = indexedAddress(unit, list.uleb());
            end = indexedAddress(unit, list.uleb());
            break;
        case kStartxLength:
            begin = indexedAddress(unit, list.uleb());
            end = begin + list.uleb();
            break;
        case kOffsetPair:
            begin = base + list.uleb();
            end = base + list.uleb();
            break;
        case kStartEnd:
            begin = list.read<std::uintptr_t>();
            end = list.read<std::uintptr_t>();
            break;
        case kStartLength:
            begin = list.read<std::uintptr_t>();
            end = begin + list.uleb();
            break;
        default:
            return;
        }
        if (begin < end && begin != 0) spans.emplace_back(begin, end);
    }
}

void Reader::oldRangeList(const Unit& unit, std::uint64_t offset,
                          std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& spans) const {
    Cursor list = sections_.ranges.from(offset);
    std::uintptr_t base = unit.base;
    while (!list.bad()) {
        const auto begin = list.read<std::uintptr_t>();
        const auto end = list.read<std::uintptr_t>();
        if (begin == 0 && end == 0) return;
        if (begin == ~std::uintptr_t{0}) {
            base = end;
        } else if (begin < end && base + begin != 0) {
            spans.emplace_back(base + begin, base + end);
        }
    }
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> Reader::ranges(const Unit& unit,
                                                                      const Entry& entry) const {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> spans;
    const Value* low = entry.find(at::kLowPc);
    const Value* high = entry.find(at::kHighPc);
    std::uintptr_t begin = 0;
    if (low != nullptr && high != nullptr && address(unit, *low, begin) && begin != 0) {
        // A high address in a constant's form is the length (DWARF 4 on).
        std::uintptr_t end = high->number;
        if (high->kind == Value::Kind::Number) end = begin + high->number;
        if (high->kind == Value::Kind::AddressIndex) address(unit, *high, end);
        if (begin < end) spans.emplace_back(begin, end);
        return spans;
    }
    const Value* list = entry.find(at::kRanges);
    if (list == nullptr) return spans;
    if (list->kind == Value::Kind::ListIndex) {
        const unsigned size = unit.wide ? 8 : 4;
        Cursor offsets = sections_.rnglists.from(unit.rnglistsBase + list->number * size);
        const std::uint64_t relative = readSized(offsets, size);
        if (!offsets.bad()) rangeList(unit, unit.rnglistsBase + relative, spans);
    } else if (unit.version >= 5) {
        rangeList(unit, list->number, spans);
    } else {
        oldRangeList(unit, list->number, spans);
    }
    return spans;
}

// A location list before DWARF 5 (.debug_loc): pairs of addresses, a base
// address selected by an all-ones first one, each pair with its expression.
std::vector<Located> Reader::oldLocations(const Unit& unit, std::uint64_t offset) const {
    std::vector<Located> located;
    Cursor list = sections_.loc.from(offset);
    std::uintptr_t base = unit.base;
    while (!list.bad()) {
        const auto begin = list.read<std::uintptr_t>();
        const auto end = list.read<std::uintptr_t>();
        if (begin == 0 && end == 0) break;
        if (begin == ~std::uintptr_t{0}) {
            base = end;
            continue;
        }
        Cursor expression = list.take(list.read<std::uint16_t>());
        if (!list.bad()) located.push_back({base + begin, base + end, expression});
    }
    return located;
}

std::vector<Located> Reader::locations(const Unit& unit, const Value& value) const {
    std::vector<Located> located;
    if (value.kind != Value::Kind::Offset && value.kind != Value::Kind::ListIndex) return located;
    if (unit.version < 5) return oldLocations(unit, value.number);
    std::uint64_t offset = value.number;
    if (value.kind == Value::Kind::ListIndex) {
        const unsigned size = unit.wide ? 8 : 4;
        Cursor offsets = sections_.loclists.from(unit.loclistsBase + value.number * size);
        offset = unit.loclistsBase + readSized(offsets, size);
        if (offsets.bad()) return located;
    }
    Cursor list = sections_.loclists.from(offset);
    std::uintptr_t base = unit.base;
    for (int entries = 0; !list.bad() && entries < 100000; ++entries) {
        const auto kind = list.read<std::uint8_t>();
        std::uintptr_t begin = 0;
        std::uintptr_t end = ~std::uintptr_t{0};
        switch (kind) {
        case kLocEndOfList:
            return located;
        case kLocBaseAddressx:
            base = indexedAddress(unit, list.uleb());
            continue;
        case kLocBaseAddress:
            base = list.read<std::uintptr_t>();
            continue;
        case kLocStartxEndx:
            begin = indexedAddress(unit, list.uleb());
            end = indexedAddress(unit, list.uleb());
            break;
        case kLocStartxLength:
            begin = indexedAddress(unit, list.uleb());
            end = begin + list.uleb();
            break;
        case kLocOffsetPair:
            begin = base + list.uleb();
            end = base + list.uleb();
            break;
        case kLocDefault:
            break;
        case kLocStartEnd:
            begin = list.read<std::uintptr_t>();
            end = list.read<std::uintptr_t>();
            break;
        case kLocStartLength:
            begin = list.read<std::uintptr_t>();
            end = begin + list.uleb();
            break;
        default:
            return located;
        }
        Cursor expression = list.take(list.uleb());
        if (!list.bad()) located.push_back({begin, end, expression});
    }
    return located;
}

}  // namespace zylo::check::engine::symbols::dwarf
