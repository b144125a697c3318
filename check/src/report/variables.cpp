// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Variables by the DWARF debug info (dwarf.h): the locals and parameters
// that a function keeps at a fixed place in its frame (a DW_OP_fbreg
// location), the global and static variables at fixed addresses (DW_OP_addr),
// and the member or element of a variable's type that holds a byte of it.
//
// A unit's functions are read the first time a frame of one of its
// functions is named; the global variables, which no unit's code ranges
// lead to, the first time a byte inside one is named. A variable whose
// place changes as its function runs (a location list) is left out: its
// memory is named by its function's frame instead.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report/dwarf.h"
#include "report/image.h"

namespace zylo::check::engine::symbols {

using Spans = std::vector<std::pair<std::uintptr_t, std::uintptr_t>>;

namespace {

// A local variable or parameter at a fixed offset from its function's frame
// base.
struct Local {
    std::uint64_t entry = 0;  // its entry: its name and type, or its origin's
    std::int64_t offset = 0;  // from the frame base
    Spans scope;              // the code where it is in scope; empty: all its function's
};

struct Function {
    Spans code;
    std::int64_t base = 0;  // the frame base, from the canonical frame address
    std::vector<Local> locals;
};

struct Global {
    std::uintptr_t address = 0;
    std::uint64_t entry = 0;
};

}  // namespace

struct DebugInfo {
    explicit DebugInfo(const dwarf::Sections& sections) : reader(sections) {}

    dwarf::Reader reader;
    std::vector<bool> unitsRead;  // per unit: whether its functions are in `functions`
    std::vector<Function> functions;
    bool globalsRead = false;
    std::vector<Global> globals;  // by address
};

namespace {

// The DWARF expression operations a location of a fixed place is made of.
constexpr std::uint8_t kOpAddr = 0x03;
// x86-64's frame pointer, rbp, as a register and as a base.
[[maybe_unused]] constexpr std::uint8_t kOpFrameRegister = 0x56;      // DW_OP_reg6
[[maybe_unused]] constexpr std::uint8_t kOpFrameRegisterPlus = 0x76;  // DW_OP_breg6
constexpr std::uint8_t kOpFrameBase = 0x91;                           // DW_OP_fbreg
constexpr std::uint8_t kOpAddrx = 0xa1;
constexpr std::uint8_t kOpCallFrameCfa = 0x9c;
constexpr std::uint8_t kOpPlusUconst = 0x23;
constexpr std::uint8_t kOpGnuAddrIndex = 0xfb;

// Where a function's frame base lies from its canonical frame address (the
// stack pointer before the call), for the frame bases a compiler gives a
// function with a frame pointer: the canonical frame address itself (g++),
// or the frame pointer register, which on x86-64 (register 6, %rbp) lies
// 16 bytes below it, past the return address and the saved frame pointer
// (clang). False for any other (a frame based on the stack pointer moves).
bool frameBase(const dwarf::Value& value, std::int64_t& base) {
    Cursor expression = value.block;
    const auto op = expression.read<std::uint8_t>();
    base = 0;
#if defined(__x86_64__)
    if (op == kOpFrameRegister) base = -16;
    if (op == kOpFrameRegisterPlus) base = -16 + expression.sleb();
    const bool known =
        op == kOpCallFrameCfa || op == kOpFrameRegister || op == kOpFrameRegisterPlus;
#else
    const bool known = op == kOpCallFrameCfa;
#endif
    return known && expression.done() && !expression.bad();
}

// A location that is one fixed offset from the frame base.
bool frameOffset(const dwarf::Value& value, std::int64_t& offset) {
    if (value.kind != dwarf::Value::Kind::Block) return false;
    Cursor expression = value.block;
    if (expression.read<std::uint8_t>() != kOpFrameBase) return false;
    offset = expression.sleb();
    return expression.done() && !expression.bad();
}

// A location that is one fixed address.
bool fixedAddress(const dwarf::Reader& reader, const dwarf::Unit& unit, const dwarf::Value& value,
                  std::uintptr_t& address) {
    if (value.kind != dwarf::Value::Kind::Block) return false;
    Cursor expression = value.block;
    const auto op = expression.read<std::uint8_t>();
    if (op == kOpAddr) {
        address = expression.read<std::uintptr_t>();
    } else if (op == kOpAddrx || op == kOpGnuAddrIndex) {
        dwarf::Value index;
        index.kind = dwarf::Value::Kind::AddressIndex;
        index.number = expression.uleb();
        if (!reader.address(unit, index, address)) return false;
    } else {
        return false;
    }
    return expression.done() && !expression.bad() && address != 0;
}

// A variable whose location list puts it in the frame for some of its
// code (a value kept in a register until its address is taken): a local for
// each stretch of code where it is at a fixed offset, in scope there only.
void listedLocals(const dwarf::Reader& reader, const dwarf::Unit& unit,
                  const dwarf::Value& location, const Local& variable, std::vector<Local>& locals) {
    for (const dwarf::Located& entry : reader.locations(unit, location)) {
        dwarf::Value expression;
        expression.kind = dwarf::Value::Kind::Block;
        expression.block = entry.expression;
        Local local = variable;
        if (!frameOffset(expression, local.offset) || entry.begin >= entry.end) continue;
        local.scope = {{entry.begin, entry.end}};
        locals.push_back(local);
    }
}

bool holds(const Spans& spans, std::uintptr_t at) {
    return std::any_of(spans.begin(), spans.end(),
                       [at](const auto& span) { return at >= span.first && at < span.second; });
}

// What the entries below a unit's entry see of the entries above them: the
// function they are in (or none) and the code of the scope they are in.
struct Context {
    int function = -1;
    Spans scope;
};

void readFunctions(DebugInfo& debug, size_t index) {
    const dwarf::Unit& unit = debug.reader.units()[index];
    std::vector<Context> contexts;
    debug.reader.walk(unit, unit.first, [&](const dwarf::Entry& entry, int depth) {
        Context own = depth > 0 ? contexts[static_cast<size_t>(depth - 1)] : Context{};
        const bool inFunction = own.function >= 0;
        if (entry.tag == dwarf::tag::kSubprogram) {
            Function function;
            function.code = debug.reader.ranges(unit, entry);
            const dwarf::Value* base = entry.find(dwarf::at::kFrameBase);
            own = Context{};
            if (!function.code.empty() && base != nullptr && frameBase(*base, function.base)) {
                own.function = static_cast<int>(debug.functions.size());
                debug.functions.push_back(std::move(function));
            }
        } else if (inFunction &&
                   (entry.tag == dwarf::tag::kLexicalBlock || entry.tag == dwarf::tag::kInlined)) {
            Spans scope = debug.reader.ranges(unit, entry);
            if (!scope.empty()) own.scope = std::move(scope);
        } else if (inFunction &&
                   (entry.tag == dwarf::tag::kVariable || entry.tag == dwarf::tag::kParameter)) {
            const dwarf::Value* location = entry.find(dwarf::at::kLocation);
            Local local;
            local.entry = entry.offset;
            local.scope = own.scope;
            std::vector<Local>& locals = debug.functions[static_cast<size_t>(own.function)].locals;
            if (location != nullptr && frameOffset(*location, local.offset)) {
                locals.push_back(local);
            } else if (location != nullptr) {
                listedLocals(debug.reader, unit, *location, local, locals);
            }
        }
        if (contexts.size() <= static_cast<size_t>(depth))
            contexts.resize(static_cast<size_t>(depth) + 1);
        contexts[static_cast<size_t>(depth)] = std::move(own);
    });
}

void readGlobals(DebugInfo& debug) {
    for (const dwarf::Unit& unit : debug.reader.units()) {
        debug.reader.walk(unit, unit.first, [&](const dwarf::Entry& entry, int /*depth*/) {
            const dwarf::Value* location = entry.find(dwarf::at::kLocation);
            std::uintptr_t address = 0;
            if (entry.tag == dwarf::tag::kVariable && location != nullptr &&
                fixedAddress(debug.reader, unit, *location, address)) {
                debug.globals.push_back({address, entry.offset});
            }
        });
    }
    std::sort(debug.globals.begin(), debug.globals.end(),
              [](const Global& a, const Global& b) { return a.address < b.address; });
}

// ---------------------------------------------------------------------------
// Entries by reference
// ---------------------------------------------------------------------------

// The entry at `offset`, with its unit; false when it cannot be read.
bool entryAt(DebugInfo& debug, std::uint64_t offset, dwarf::Entry& entry,
             const dwarf::Unit*& unit) {
    return offset != 0 && debug.reader.entryAt(offset, entry, unit);
}

// An attribute of the entry at `offset`, or of the entry it is a concrete
// copy (an origin) or the out-of-line definition of: a variable's
// name and type are often on its declaration.
bool attributeOf(DebugInfo& debug, std::uint64_t offset, std::uint64_t name, dwarf::Value& value,
                 const dwarf::Unit*& unit) {
    for (int hops = 0; hops < 4; ++hops) {
        dwarf::Entry entry;
        if (!entryAt(debug, offset, entry, unit)) return false;
        if (const dwarf::Value* own = entry.find(name)) {
            value = *own;
            return true;
        }
        const dwarf::Value* origin = entry.find(dwarf::at::kAbstractOrigin);
        if (origin == nullptr) origin = entry.find(dwarf::at::kDeclaredAt);
        if (origin == nullptr || origin->kind != dwarf::Value::Kind::Reference) return false;
        offset = origin->number;
    }
    return false;
}

std::string nameOf(DebugInfo& debug, std::uint64_t offset) {
    dwarf::Value value;
    const dwarf::Unit* unit = nullptr;
    if (!attributeOf(debug, offset, dwarf::at::kName, value, unit)) return "";
    const char* name = debug.reader.string(*unit, value);
    return name != nullptr ? name : "";
}

std::uint64_t typeOf(DebugInfo& debug, std::uint64_t offset) {
    dwarf::Value value;
    const dwarf::Unit* unit = nullptr;
    if (!attributeOf(debug, offset, dwarf::at::kType, value, unit)) return 0;
    return value.kind == dwarf::Value::Kind::Reference ? value.number : 0;
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

constexpr int kDeepest = 16;  // types followed through, at most

// The type at `offset` with its typedefs and qualifiers taken off.
std::uint64_t plainType(DebugInfo& debug, std::uint64_t offset, dwarf::Entry& entry) {
    const dwarf::Unit* unit = nullptr;
    for (int hops = 0; hops < kDeepest && entryAt(debug, offset, entry, unit); ++hops) {
        const bool named =
            entry.find(dwarf::at::kByteSize) != nullptr || entry.tag == dwarf::tag::kArray;
        const dwarf::Value* inner = entry.find(dwarf::at::kType);
        if (named || inner == nullptr || inner->kind != dwarf::Value::Kind::Reference)
            return offset;
        offset = inner->number;
    }
    entry = dwarf::Entry{};
    return 0;
}

// An array's count of elements in each dimension; 0 where it is not given.
std::vector<std::uint64_t> dimensionsOf(DebugInfo& debug, const dwarf::Entry& array) {
    std::vector<std::uint64_t> counts;
    const dwarf::Unit* unit = nullptr;
    dwarf::Entry ignored;
    if (!array.children || !entryAt(debug, array.offset, ignored, unit)) return counts;
    debug.reader.walk(*unit, array.next, [&](const dwarf::Entry& entry, int depth) {
        if (depth != 0 || entry.tag != dwarf::tag::kSubrange) return;
        const dwarf::Value* count = entry.find(dwarf::at::kCount);
        const dwarf::Value* upper = entry.find(dwarf::at::kUpperBound);
        if (count != nullptr && count->kind == dwarf::Value::Kind::Number) {
            counts.push_back(count->number);
        } else if (upper != nullptr && upper->kind == dwarf::Value::Kind::Number) {
            counts.push_back(upper->number + 1);
        } else {
            counts.push_back(0);
        }
    });
    return counts;
}

std::uint64_t sizeOf(DebugInfo& debug, std::uint64_t type) {
    // An array's size is its element's times its dimensions', down through
    // arrays of arrays to a type that gives its size.
    std::uint64_t elements = 1;
    for (int depth = 0; depth <= kDeepest; ++depth) {
        dwarf::Entry entry;
        type = plainType(debug, type, entry);
        if (type == 0) return 0;
        if (const dwarf::Value* size = entry.find(dwarf::at::kByteSize))
            return elements * size->number;
        if (entry.tag != dwarf::tag::kArray) return 0;
        for (const std::uint64_t count : dimensionsOf(debug, entry))
            elements *= count;
        type = typeOf(debug, type);
    }
    return 0;
}

// A member's offset in its structure: a constant, or an expression that
// adds one; a member of a union, or a base class, may give none (0).
bool memberOffset(const dwarf::Entry& member, std::uint64_t& offset) {
    offset = 0;
    const dwarf::Value* location = member.find(dwarf::at::kMemberLocation);
    if (location == nullptr) return true;
    if (location->kind == dwarf::Value::Kind::Number) {
        offset = location->number;
        return true;
    }
    if (location->kind != dwarf::Value::Kind::Block) return false;
    Cursor expression = location->block;
    if (expression.read<std::uint8_t>() != kOpPlusUconst) return false;
    offset = expression.uleb();
    return expression.done() && !expression.bad();
}

// The member of the structure `type` that holds byte `offset`, with its
// offset; a base class's subobject is a member with no name.
bool memberAt(DebugInfo& debug, const dwarf::Entry& type, std::uint64_t offset,
              dwarf::Entry& member, std::uint64_t& begin) {
    const dwarf::Unit* unit = nullptr;
    dwarf::Entry ignored;
    if (!type.children || !entryAt(debug, type.offset, ignored, unit)) return false;
    bool found = false;
    debug.reader.walk(*unit, type.next, [&](const dwarf::Entry& entry, int depth) {
        if (found || depth != 0) return;
        if (entry.tag != dwarf::tag::kMember && entry.tag != dwarf::tag::kInheritance) return;
        std::uint64_t at = 0;
        if (!memberOffset(entry, at) || offset < at) return;
        const dwarf::Value* inner = entry.find(dwarf::at::kType);
        if (inner == nullptr || inner->kind != dwarf::Value::Kind::Reference) return;
        if (offset - at >= std::max<std::uint64_t>(sizeOf(debug, inner->number), 1)) return;
        member = entry;
        begin = at;
        found = true;
    });
    return found;
}

// Whether a name is one that C and C++ reserve to the implementation: a
// leading underscore and a capital, or two underscores.
bool reserved(const std::string& name) {
    return name.size() >= 2 && name[0] == '_' &&
           (name[1] == '_' || (name[1] >= 'A' && name[1] <= 'Z'));
}

// The part of a variable of `type` that holds byte `offset` of it, after
// the variable's name: ".second", "[2]", "[1].next", with " + offset" for a
// byte inside a member or element that has no parts of its own.
// The indices of the element of array `entry` (of type `type`) that holds
// byte `offset`, added to `part`; `offset` becomes the byte's in the
// element. False where the element's size is not known.
bool indexInto(DebugInfo& debug, const dwarf::Entry& entry, std::uint64_t type,
               std::uint64_t& offset, std::string& part) {
    std::uint64_t stride = sizeOf(debug, typeOf(debug, type));
    const std::vector<std::uint64_t> counts = dimensionsOf(debug, entry);
    for (size_t i = 1; i < counts.size(); ++i)
        stride *= counts[i];
    if (stride == 0) return false;
    for (size_t i = 0; i < counts.size(); ++i) {
        part += "[" + std::to_string(offset / stride) + "]";
        offset %= stride;
        if (i + 1 < counts.size() && counts[i + 1] != 0) stride /= counts[i + 1];
    }
    return true;
}

std::string partAt(DebugInfo& debug, std::uint64_t type, std::uint64_t offset) {
    std::string part;
    for (int depth = 0; depth < kDeepest && type != 0; ++depth) {
        dwarf::Entry entry;
        type = plainType(debug, type, entry);
        const bool record = entry.tag == dwarf::tag::kStructure ||
                            entry.tag == dwarf::tag::kClass || entry.tag == dwarf::tag::kUnion;
        dwarf::Entry member;
        std::uint64_t begin = 0;
        if (record && memberAt(debug, entry, offset, member, begin)) {
            // A member with no name is an anonymous union's or structure's,
            // whose members are the enclosing one's. A name that cannot be
            // read ends the part here, and so does a name reserved to the
            // implementation (a std::atomic's _M_i), which says nothing of
            // the program.
            const std::string name = nameOf(debug, member.offset);
            const bool named = member.find(dwarf::at::kName) != nullptr;
            if (member.tag == dwarf::tag::kMember && named && (name.empty() || reserved(name)))
                break;
            if (member.tag == dwarf::tag::kMember && named) part += "." + name;
            offset -= begin;
            type = typeOf(debug, member.offset);
            continue;
        }
        if (entry.tag != dwarf::tag::kArray || !indexInto(debug, entry, type, offset, part)) break;
        type = typeOf(debug, type);
    }
    return offset == 0 ? part : part + " + " + std::to_string(offset);
}

const Function* functionAt(DebugInfo& debug, std::uintptr_t code) {
    const std::vector<dwarf::Unit>& units = debug.reader.units();
    debug.unitsRead.resize(units.size(), false);
    for (size_t i = 0; i < units.size(); ++i) {
        if (debug.unitsRead[i] || !holds(units[i].code, code)) continue;
        debug.unitsRead[i] = true;
        readFunctions(debug, i);
    }
    for (const Function& function : debug.functions) {
        if (holds(function.code, code)) return &function;
    }
    return nullptr;
}

// Of the locals that hold the byte, the one in scope at `pc`: a slot that
// two scopes share holds the variable of the one the code is in.
const Local* localAt(DebugInfo& debug, const Function& function, std::uintptr_t pc,
                     std::int64_t offset) {
    const Local* found = nullptr;
    for (const Local& local : function.locals) {
        const auto size = static_cast<std::int64_t>(
            std::max<std::uint64_t>(sizeOf(debug, typeOf(debug, local.entry)), 1));
        if (offset < local.offset || offset - local.offset >= size) continue;
        if (local.scope.empty() || (pc != 0 && holds(local.scope, pc))) {
            if (found == nullptr || !local.scope.empty()) found = &local;
        } else if (found == nullptr && pc == 0) {
            found = &local;
        }
    }
    return found;
}

}  // namespace

void readDebugInfo(const Elf& elf, Module& module) {
    dwarf::Sections sections;
    sections.info = sectionNamed(elf, ".debug_info");
    if (sections.info.bad() || sections.info.done()) return;
    sections.abbrev = sectionNamed(elf, ".debug_abbrev");
    sections.str = sectionNamed(elf, ".debug_str");
    sections.lineStr = sectionNamed(elf, ".debug_line_str");
    sections.strOffsets = sectionNamed(elf, ".debug_str_offsets");
    sections.addr = sectionNamed(elf, ".debug_addr");
    sections.rnglists = sectionNamed(elf, ".debug_rnglists");
    sections.ranges = sectionNamed(elf, ".debug_ranges");
    sections.loclists = sectionNamed(elf, ".debug_loclists");
    sections.loc = sectionNamed(elf, ".debug_loc");
    module.debug = std::make_shared<DebugInfo>(sections);
}

std::string localIn(const Module& module, std::uintptr_t code, std::uintptr_t pc,
                    std::int64_t fromFrame) {
    if (!module.debug) return "";
    DebugInfo& debug = *module.debug;
    const Function* function = functionAt(debug, code);
    if (function == nullptr) return "";
    const std::int64_t offset = fromFrame - function->base;
    const Local* local = localAt(debug, *function, pc, offset);
    if (local == nullptr) return "";
    const std::string name = nameOf(debug, local->entry);
    if (name.empty()) return "";
    const auto inside = static_cast<std::uint64_t>(offset - local->offset);
    return name + partAt(debug, typeOf(debug, local->entry), inside);
}

std::string partOf(const Module& module, std::uintptr_t variable, std::uintptr_t offset) {
    if (!module.debug) return "";
    DebugInfo& debug = *module.debug;
    if (!debug.globalsRead) {
        debug.globalsRead = true;
        readGlobals(debug);
    }
    const auto found = std::lower_bound(
        debug.globals.begin(), debug.globals.end(), variable,
        [](const Global& global, std::uintptr_t at) { return global.address < at; });
    if (found == debug.globals.end() || found->address != variable) return "";
    return partAt(debug, typeOf(debug, found->entry), offset);
}

}  // namespace zylo::check::engine::symbols
