// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The ELF file of a module: its section headers, a section by name, and
// its symbol table's functions and variables.

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "report/image.h"

namespace zylo::check::engine::symbols {
namespace {

// A section's bytes; an empty view when it has none in the file or they are
// compressed.
Cursor contents(const Elf& elf, const Elf64_Shdr& section) {
    if (section.sh_type == SHT_NOBITS || (section.sh_flags & SHF_COMPRESSED) != 0) return {};
    return elf.file.from(section.sh_offset).take(section.sh_size);
}

}  // namespace

bool readElf(const Cursor& file, Elf& elf) {
    Cursor header = file;
    const auto ehdr = header.read<Elf64_Ehdr>();
    constexpr unsigned char kOwnOrder =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.bad() || std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 ||
        ehdr.e_ident[EI_CLASS] != ELFCLASS64 || ehdr.e_ident[EI_DATA] != kOwnOrder ||
        ehdr.e_shentsize != sizeof(Elf64_Shdr)) {
        return false;
    }
    Cursor table = file.from(ehdr.e_shoff);
    for (unsigned i = 0; i < ehdr.e_shnum; ++i)
        elf.sections.push_back(table.read<Elf64_Shdr>());
    if (table.bad()) return false;
    elf.file = file;
    if (ehdr.e_shstrndx < elf.sections.size()) {
        const Elf64_Shdr& names = elf.sections[ehdr.e_shstrndx];
        elf.names = file.from(names.sh_offset).take(names.sh_size);
    }
    return true;
}

Cursor sectionNamed(const Elf& elf, const char* name) {
    for (const Elf64_Shdr& section : elf.sections) {
        const char* own = stringAt(elf.names, section.sh_name);
        if (own != nullptr && std::strcmp(own, name) == 0) return contents(elf, section);
    }
    return {};
}

void readSymbols(const Elf& elf, Module& module) {
    const Elf64_Shdr* table = nullptr;
    for (const Elf64_Shdr& section : elf.sections) {
        if (section.sh_type == SHT_SYMTAB) table = &section;
        if (section.sh_type == SHT_DYNSYM && table == nullptr) table = &section;
    }
    if (table == nullptr || table->sh_link >= elf.sections.size()) return;
    const Cursor names = contents(elf, elf.sections[table->sh_link]);
    Cursor symbols = contents(elf, *table);
    while (!symbols.done()) {
        const auto symbol = symbols.read<Elf64_Sym>();
        if (symbols.bad()) break;
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        const bool code = type == STT_FUNC || type == STT_GNU_IFUNC;
        // A thread-local variable's value is an offset in each thread's
        // block, not an address.
        if ((!code && type != STT_OBJECT) || symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0)
            continue;
        const char* name = stringAt(names, symbol.st_name);
        if (name == nullptr || *name == '\0') continue;
        (code ? module.code : module.data).push_back({symbol.st_value, symbol.st_size, name});
    }
    for (std::vector<Symbol>* list : {&module.code, &module.data}) {
        std::sort(list->begin(), list->end(),
                  [](const Symbol& a, const Symbol& b) { return a.begin < b.begin; });
    }
}

}  // namespace zylo::check::engine::symbols
