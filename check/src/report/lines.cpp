// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The DWARF line table of a module (.debug_line, versions 2 to 5): each
// unit's header, with its file names, then its line program, run to make
// the ranges of addresses that come from each source line.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "report/image.h"

namespace zylo::check::engine::symbols {
namespace {

// The encodings this reader knows (DWARF 5, section 7).
constexpr std::uint64_t kFormBlock = 0x09;
constexpr std::uint64_t kFormBlock1 = 0x0a;
constexpr std::uint64_t kFormData1 = 0x0b;
constexpr std::uint64_t kFormData2 = 0x05;
constexpr std::uint64_t kFormData4 = 0x06;
constexpr std::uint64_t kFormData8 = 0x07;
constexpr std::uint64_t kFormData16 = 0x1e;
constexpr std::uint64_t kFormString = 0x08;
constexpr std::uint64_t kFormStrp = 0x0e;
constexpr std::uint64_t kFormLineStrp = 0x1f;
constexpr std::uint64_t kFormUdata = 0x0f;
constexpr std::uint64_t kContentPath = 0x1;

constexpr std::uint8_t kCopy = 1;
constexpr std::uint8_t kAdvancePc = 2;
constexpr std::uint8_t kAdvanceLine = 3;
constexpr std::uint8_t kSetFile = 4;
constexpr std::uint8_t kNegateStmt = 6;
constexpr std::uint8_t kConstAddPc = 8;
constexpr std::uint8_t kFixedAdvancePc = 9;
constexpr std::uint8_t kEndSequence = 1;
constexpr std::uint8_t kSetAddress = 2;

// The string sections a line table's entries may point into.
struct Strings {
    Cursor str;      // .debug_str
    Cursor lineStr;  // .debug_line_str
};

// One field of a directory or file entry (DWARF 5): read past, and when it
// is a string, `text` is set to it. False for a form this reader does not
// know, after which the rest of the header cannot be found.
bool readField(Cursor& entry, std::uint64_t form, bool wide, const Strings& strings,
               const char*& text) {
    switch (form) {
    case kFormString:
        text = entry.string();
        return true;
    case kFormStrp:
        text = stringAt(strings.str, entry.offset(wide));
        return true;
    case kFormLineStrp:
        text = stringAt(strings.lineStr, entry.offset(wide));
        return true;
    case kFormUdata:
        entry.uleb();
        return true;
    case kFormData1:
        entry.skip(1);
        return true;
    case kFormData2:
        entry.skip(2);
        return true;
    case kFormData4:
        entry.skip(4);
        return true;
    case kFormData8:
        entry.skip(8);
        return true;
    case kFormData16:
        entry.skip(16);
        return true;
    case kFormBlock:
        entry.skip(entry.uleb());
        return true;
    case kFormBlock1:
        entry.skip(entry.read<std::uint8_t>());
        return true;
    default:
        return false;
    }
}

// A DWARF 5 table of entries (directories or files), each described by the
// same list of (content, form) pairs: the path of each, or false when the
// table cannot be read.
bool readEntries(Cursor& header, bool wide, const Strings& strings,
                 std::vector<std::string>& paths) {
    const auto kinds = header.read<std::uint8_t>();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> format;
    for (unsigned i = 0; i < kinds; ++i) {
        const std::uint64_t content = header.uleb();
        format.emplace_back(content, header.uleb());
    }
    const std::uint64_t count = header.uleb();
    for (std::uint64_t i = 0; i < count && !header.bad(); ++i) {
        std::string path;
        for (const auto& [content, form] : format) {
            const char* text = nullptr;
            if (!readField(header, form, wide, strings, text)) return false;
            if (content == kContentPath && text != nullptr) path = text;
        }
        paths.push_back(path);
    }
    return !header.bad();
}

// The file names of a DWARF 2 to 4 header, after its directories, each
// entry a string and three numbers; index 0 is no file there.
bool readOldEntries(Cursor& header, std::vector<std::string>& paths) {
    for (const char* directory = header.string(); directory != nullptr && *directory != '\0';)
        directory = header.string();
    paths.emplace_back();
    for (const char* file = header.string(); file != nullptr && *file != '\0';) {
        paths.emplace_back(file);
        header.uleb();  // its directory
        header.uleb();  // its modification time
        header.uleb();  // its length
        file = header.string();
    }
    return !header.bad();
}

// What a line table's header says about its program.
struct LineHeader {
    std::uint8_t minimumLength = 1;  // of an instruction
    std::uint8_t maximumOps = 1;     // per instruction (VLIW)
    std::int8_t lineBase = 0;
    std::uint8_t lineRange = 1;
    std::uint8_t opcodeBase = 1;
    std::vector<std::uint8_t> operands;  // per standard opcode: its numbers
    std::vector<std::uint32_t> files;    // per file index: its Module::files index
};

// The line program's registers, as far as a range needs them.
struct Row {
    std::uintptr_t address = 0;
    std::uint64_t opIndex = 0;
    std::uint64_t file = 1;
    std::int64_t line = 1;
};

class LineProgram {
  public:
    LineProgram(const LineHeader& header, Module& module) : header_(header), module_(module) {}

    void run(Cursor& program) {
        while (!program.done() && !program.bad()) {
            const auto opcode = program.read<std::uint8_t>();
            if (opcode >= header_.opcodeBase) {
                special(opcode);
            } else if (opcode == 0) {
                extended(program);
            } else {
                standard(opcode, program);
            }
        }
    }

  private:
    void advance(std::uint64_t operations) {
        const std::uint64_t ops = header_.maximumOps;
        row_.address += header_.minimumLength * ((row_.opIndex + operations) / ops);
        row_.opIndex = (row_.opIndex + operations) % ops;
    }

    void special(std::uint8_t opcode) {
        const unsigned adjusted = opcode - header_.opcodeBase;
        advance(adjusted / header_.lineRange);
        row_.line += header_.lineBase + static_cast<int>(adjusted % header_.lineRange);
        emit();
    }

    void extended(Cursor& program) {
        Cursor operation = program.take(program.uleb());
        const auto code = operation.read<std::uint8_t>();
        if (code == kEndSequence) {
            emit();
            row_ = Row{};
            started_ = false;
        } else if (code == kSetAddress) {
            row_.address = operation.read<std::uintptr_t>();
            row_.opIndex = 0;
        }
    }

    void standard(std::uint8_t opcode, Cursor& program) {
        switch (opcode) {
        case kCopy:
            emit();
            return;
        case kAdvancePc:
            advance(program.uleb());
            return;
        case kAdvanceLine:
            row_.line += program.sleb();
            return;
        case kSetFile:
            row_.file = program.uleb();
            return;
        case kConstAddPc:
            advance((255U - header_.opcodeBase) / header_.lineRange);
            return;
        case kFixedAdvancePc:
            row_.address += program.read<std::uint16_t>();
            row_.opIndex = 0;
            return;
        case kNegateStmt:
        default:
            // Whatever else a standard opcode sets, no range needs: its
            // numbers are read past.
            if (opcode - 1U < header_.operands.size()) {
                for (unsigned i = 0; i < header_.operands[opcode - 1U]; ++i)
                    program.uleb();
            }
            return;
        }
    }

    // A row: the addresses from the row before up to this one are the
    // earlier row's line. A sequence that starts at 0 belongs to code the
    // linker threw away.
    void emit() {
        if (started_ && row_.address > last_.address && start_ != 0) {
            const bool known = last_.file < header_.files.size() && last_.line > 0 &&
                               last_.line <= static_cast<std::int64_t>(UINT32_MAX);
            module_.lines.push_back({last_.address, row_.address,
                                     known ? header_.files[last_.file] : 0,
                                     known ? static_cast<std::uint32_t>(last_.line) : 0});
        }
        if (!started_) start_ = row_.address;
        started_ = true;
        last_ = row_;
    }

    const LineHeader& header_;
    Module& module_;
    Row row_;
    Row last_;
    bool started_ = false;
    std::uintptr_t start_ = 0;
};

// The Module::files index of a source file, added when new.
std::uint32_t fileIndex(Module& module, std::map<std::string, std::uint32_t>& known,
                        const std::string& path) {
    const std::string name = baseName(path);
    const auto found = known.find(name);
    if (found != known.end()) return found->second;
    const auto index = static_cast<std::uint32_t>(module.files.size());
    module.files.push_back(name);
    known.emplace(name, index);
    return index;
}

// One unit of the line table: its header, then its program. False when the
// header cannot be read; the next unit is still found by its length.
bool readUnit(Cursor& unit, bool wide, const Strings& strings, Module& module,
              std::map<std::string, std::uint32_t>& known) {
    const auto version = unit.read<std::uint16_t>();
    if (version < 2 || version > 5) return false;
    if (version >= 5) {
        const auto addressSize = unit.read<std::uint8_t>();
        unit.read<std::uint8_t>();  // the segment selector's size
        if (addressSize != sizeof(std::uintptr_t)) return false;
    }
    const std::uint64_t headerLength = unit.offset(wide);
    Cursor program = unit.from(unit.at() + headerLength);
    Cursor header = unit.take(headerLength);
    LineHeader line;
    line.minimumLength = header.read<std::uint8_t>();
    if (version >= 4) line.maximumOps = header.read<std::uint8_t>();
    header.read<std::uint8_t>();  // whether rows start as statements
    line.lineBase = header.read<std::int8_t>();
    line.lineRange = header.read<std::uint8_t>();
    line.opcodeBase = header.read<std::uint8_t>();
    for (unsigned i = 1; i < line.opcodeBase; ++i)
        line.operands.push_back(header.read<std::uint8_t>());
    std::vector<std::string> paths;
    std::vector<std::string> directories;
    const bool entries = version >= 5 ? readEntries(header, wide, strings, directories) &&
                                            readEntries(header, wide, strings, paths)
                                      : readOldEntries(header, paths);
    if (!entries || header.bad() || program.bad() || line.lineRange == 0 || line.maximumOps == 0)
        return false;
    for (const std::string& path : paths)
        line.files.push_back(fileIndex(module, known, path));
    LineProgram(line, module).run(program);
    return true;
}

}  // namespace

void readLines(const Elf& elf, Module& module) {
    Cursor section = sectionNamed(elf, ".debug_line");
    const Strings strings{sectionNamed(elf, ".debug_str"), sectionNamed(elf, ".debug_line_str")};
    std::map<std::string, std::uint32_t> known;
    while (!section.done() && !section.bad()) {
        std::uint64_t length = section.read<std::uint32_t>();
        const bool wide = length == 0xffffffffU;  // the 64-bit format
        if (wide) length = section.read<std::uint64_t>();
        Cursor unit = section.take(length);
        if (section.bad()) break;
        readUnit(unit, wide, strings, module, known);
    }
    std::sort(module.lines.begin(), module.lines.end(),
              [](const LineRange& a, const LineRange& b) { return a.begin < b.begin; });
}

}  // namespace zylo::check::engine::symbols
