// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the reader of symbols takes from a module's ELF file, and how it
// reads the file. elf.cpp reads the section headers and the symbol table,
// lines.cpp the DWARF line table; each fills its part of a Module, which
// symbols.cpp keeps for the session and names addresses from. Every read of
// the file goes through a Cursor, which checks its bounds, so that a
// missing, compressed or malformed section only leaves a name or a line out.

#ifndef ZYLO_CHECK_SRC_REPORT_IMAGE_H
#define ZYLO_CHECK_SRC_REPORT_IMAGE_H

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zylo::check::engine::symbols {

// A function or variable of a module, at its address in the file.
struct Symbol {
    std::uintptr_t begin = 0;
    std::uintptr_t size = 0;
    std::string name;  // as the file has it: demangled when shown
};

// Addresses [begin, end) of a module that come from one source line; line 0
// is code that the compiler gave no line.
struct LineRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::uint32_t file = 0;  // an index in Module::files
    std::uint32_t line = 0;
};

// A module's DWARF debug info, read a part at a time as reports ask for
// variables (variables.cpp).
struct DebugInfo;

// What is read of one loaded module's file, kept for the session.
struct Module {
    std::string path;                // what the dynamic linker calls it
    std::string name;                // the file's base name, for "module+0xoffset"
    std::uintptr_t bias = 0;         // added to a file address to make a loaded one
    std::vector<Symbol> code;        // by address
    std::vector<Symbol> data;        // by address
    std::vector<LineRange> lines;    // by address
    std::vector<std::string> files;  // source files' base names
    // The file's bytes stay mapped while `debug` reads from them.
    std::shared_ptr<const void> file;
    std::shared_ptr<DebugInfo> debug;
};

// ---------------------------------------------------------------------------
// Bounds-checked reading
// ---------------------------------------------------------------------------

// A view of bytes read from the front. A read past the end gives zero and
// marks the view bad, so that malformed data can only give no answer.
class Cursor {
  public:
    Cursor() = default;
    Cursor(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T read() {
        T value{};
        if (!fits(sizeof(T))) return value;
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::uint64_t offset(bool wide) {
        return wide ? read<std::uint64_t>() : read<std::uint32_t>();
    }
    std::uint64_t uleb() {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = read<std::uint8_t>();
            if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7fU) << shift;
            if ((byte & 0x80U) == 0 || bad_) return value;
        }
    }
    std::int64_t sleb() {
        std::uint64_t value = 0;
        unsigned shift = 0;
        std::uint8_t byte = 0;
        do {
            byte = read<std::uint8_t>();
            if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7fU) << shift;
            shift += 7;
        } while ((byte & 0x80U) != 0 && !bad_);
        if (shift < 64 && (byte & 0x40U) != 0) value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
    }
    // A string ended by a NUL inside the view, or null.
    const char* string() {
        const void* end = fits(0) ? std::memchr(data_ + at_, 0, size_ - at_) : nullptr;
        if (end == nullptr) {
            bad_ = true;
            return nullptr;
        }
        const auto* text = reinterpret_cast<const char*>(data_ + at_);
        at_ = static_cast<size_t>(static_cast<const unsigned char*>(end) - data_) + 1;
        return text;
    }
    void skip(std::uint64_t count) {
        if (fits(count)) at_ += static_cast<size_t>(count);
    }
    // The next `count` bytes as a view of their own, skipped here.
    Cursor take(std::uint64_t count) {
        if (!fits(count)) return {};
        Cursor part(data_ + at_, static_cast<size_t>(count));
        at_ += static_cast<size_t>(count);
        return part;
    }
    // The view from byte `at` on, or a bad one past the end.
    Cursor from(std::uint64_t at) const {
        if (at > size_) return {};
        return {data_ + at, size_ - static_cast<size_t>(at)};
    }
    size_t at() const {
        return at_;
    }
    bool bad() const {
        return bad_ || data_ == nullptr;
    }
    bool done() const {
        return at_ >= size_;
    }

  private:
    bool fits(std::uint64_t count) {
        if (data_ != nullptr && count <= size_ - at_) return true;
        bad_ = true;
        at_ = size_;
        return false;
    }

    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    bool bad_ = false;
};

// The string at `offset` in a string section, or null.
inline const char* stringAt(const Cursor& section, std::uint64_t offset) {
    Cursor text = section.from(offset);
    return text.bad() ? nullptr : text.string();
}

inline std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// ---------------------------------------------------------------------------
// The readers of a file's parts
// ---------------------------------------------------------------------------

// The section headers of a 64-bit ELF file of this machine's byte order.
struct Elf {
    Cursor file;
    std::vector<Elf64_Shdr> sections;
    Cursor names;  // the section names' string table
};

// Reads the section headers of the file `file` views into `elf`; false
// when it is no 64-bit ELF file of this machine's byte order.
bool readElf(const Cursor& file, Elf& elf);
// The bytes of the section called `name`; an empty view when the file has
// no such section, or its bytes are not in the file or are compressed.
Cursor sectionNamed(const Elf& elf, const char* name);
// Adds the file's functions and variables to `module`, each list by
// address: from .symtab, which keeps static and hidden symbols, else from
// .dynsym (elf.cpp).
void readSymbols(const Elf& elf, Module& module);
// Adds the ranges of addresses of each source line in .debug_line (DWARF
// versions 2 to 5) to `module`, by address, and their files' base names
// (lines.cpp).
void readLines(const Elf& elf, Module& module);
// Finds the units of .debug_info (DWARF versions 2 to 5), whose entries
// localIn and partOf read when first asked (variables.cpp).
void readDebugInfo(const Elf& elf, Module& module);
// The local variable or parameter of the function whose code holds `code`
// that holds the byte `fromFrame` bytes from the function's canonical frame
// address (its caller's stack pointer before the call): "counter",
// "pair.second", "slots[2]". `pc` is the code the function is at (0:
// unknown), for a slot that variables of two scopes share. Addresses are
// the file's. Empty where the debug info places no variable there.
std::string localIn(const Module& module, std::uintptr_t code, std::uintptr_t pc,
                    std::int64_t fromFrame);
// The member or element of the global or static variable at `variable` that
// holds its byte `offset`, after the variable's name: ".second", "[1]",
// "[1].next + 2"; empty where the debug info gives the variable no type.
std::string partOf(const Module& module, std::uintptr_t variable, std::uintptr_t offset);

}  // namespace zylo::check::engine::symbols

#endif  // ZYLO_CHECK_SRC_REPORT_IMAGE_H
