// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Names for addresses, read from the modules' own ELF files.
//
// The loaded module that holds an address, and its load bias, come from the
// dynamic linker's list (the program itself is /proc/self/exe). Its file is
// mapped and read once (image.h): the symbol table for functions and
// variables, and the line table for the source line of each instruction,
// as ranges of addresses. The file is unmapped again; what was read stays
// for the session.

#include "report/symbols.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report/image.h"
#include "search/session.h"

namespace zylo::check::engine::symbols {

struct Modules {
    std::vector<Module> loaded;
};

namespace {

// A module's file, mapped for reading while it is parsed.
class Mapping {
  public:
    explicit Mapping(const std::string& path) {
        const int file =
            open(path.c_str(), O_RDONLY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
        if (file < 0) return;
        struct stat status {};
        if (fstat(file, &status) == 0 && status.st_size > 0) {
            size_ = static_cast<size_t>(status.st_size);
            void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file, 0);
            if (mapped != MAP_FAILED) data_ = static_cast<const unsigned char*>(mapped);
        }
        close(file);
    }
    ~Mapping() {
        if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping(Mapping&&) = delete;
    Mapping& operator=(Mapping&&) = delete;

    Cursor bytes() const {
        return data_ != nullptr ? Cursor(data_, size_) : Cursor();
    }

  private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// The modules
// ---------------------------------------------------------------------------

void readImage(const Cursor& image, Module& module) {
    Elf elf;
    if (!readElf(image, elf)) return;
    readSymbols(elf, module);
    readLines(elf, module);
    readDebugInfo(elf, module);
}

// The loaded module that holds an address: its name and load bias.
struct Holder {
    std::uintptr_t address = 0;
    bool found = false;
    std::string path;
    std::uintptr_t bias = 0;
};

int findModule(dl_phdr_info* info, size_t /*size*/, void* data) {
    auto& holder = *static_cast<Holder*>(data);
    for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type != PT_LOAD || holder.address < begin ||
            holder.address - begin >= segment.p_memsz) {
            continue;
        }
        holder.found = true;
        holder.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        holder.bias = info->dlpi_addr;
        return 1;
    }
    return 0;
}

Module load(const Holder& holder) {
    Module module;
    module.path = holder.path;
    module.bias = holder.bias;
    // The program itself is the first module, with no name of its own.
    std::string file = holder.path;
    if (file.empty()) {
        file = "/proc/self/exe";
        char target[4096] = {};
        const ssize_t length = readlink(file.c_str(), target, sizeof target - 1);
        module.name =
            length > 0 ? baseName(std::string(target, static_cast<size_t>(length))) : "the program";
    } else {
        module.name = baseName(file);
    }
    auto mapping = std::make_shared<const Mapping>(file);
    readImage(mapping->bytes(), module);
    module.file = std::move(mapping);
    return module;
}

const Module* moduleAt(Session& s, std::uintptr_t address) {
    Holder holder;
    holder.address = address;
    dl_iterate_phdr(findModule, &holder);
    if (!holder.found) return nullptr;
    if (!s.symbols) s.symbols = std::make_shared<Modules>();
    std::vector<Module>& loaded = s.symbols->loaded;
    for (const Module& module : loaded) {
        if (module.bias == holder.bias && module.path == holder.path) return &module;
    }
    loaded.push_back(load(holder));
    return &loaded.back();
}

std::uintptr_t sizeOf(const Symbol& symbol) {
    return symbol.size;
}

std::uintptr_t sizeOf(const LineRange& range) {
    return range.end - range.begin;
}

// The innermost entry whose range holds `at`, or null; a symbol of no size
// holds only its own address.
template <typename Entry>
const Entry* covering(const std::vector<Entry>& entries, std::uintptr_t at) {
    auto after = std::upper_bound(
        entries.begin(), entries.end(), at,
        [](std::uintptr_t value, const Entry& entry) { return value < entry.begin; });
    while (after != entries.begin()) {
        --after;
        if (at - after->begin < std::max<std::uintptr_t>(sizeOf(*after), 1)) return &*after;
    }
    return nullptr;
}

std::string demangledOrNot(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string shown = status == 0 && text != nullptr ? text : std::string();
    std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): the demangler's
    return shown;
}

// A symbol's name as the source spells it. Only a name that starts with
// "_Z" is mangled: any other (a C function or variable, `f` or `a`) is the
// source's own, though the demangler would read it as a type's code ("f" as
// float). A compiler may add a suffix after a dot to a copy it made of a
// variable or a function (clang's ".0", g++'s ".isra.0"), which one demangler
// refuses and another shows as " (.0)": the name before it is demangled.
std::string demangled(const std::string& name) {
    if (name.rfind("_Z", 0) != 0) return name;
    const size_t dot = name.find('.');
    const std::string shown = demangledOrNot(dot != std::string::npos ? name.substr(0, dot) : name);
    return shown.empty() ? name : shown;
}

std::string hex(std::uintptr_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// What is known of an address of code: its module, the address in the
// module's file of the instruction there (for a return address, of the
// call it returns from), what covers that, and how far the address the text
// gives lies past it (1 for a return address, which the text gives).
struct Code {
    const Module* module = nullptr;
    std::uintptr_t at = 0;
    const Symbol* function = nullptr;
    const LineRange* line = nullptr;
    std::uintptr_t shownPast = 1;
};

// The code of `module` at `at`, an address in its file.
Code codeIn(const Module& module, std::uintptr_t at) {
    Code code;
    code.module = &module;
    code.at = at;
    code.function = covering(module.code, at);
    code.line = covering(module.lines, at);
    return code;
}

// The code of the instruction at `address`, given as `address + shownPast`.
Code codeFor(Session& s, std::uintptr_t address, std::uintptr_t shownPast) {
    const Module* module = moduleAt(s, address);
    if (module == nullptr) return {};
    Code code = codeIn(*module, address - module->bias);
    code.shownPast = shownPast;
    return code;
}

// The code of the call a return address returns from.
Code codeFor(Session& s, const void* pc) {
    const auto address = reinterpret_cast<std::uintptr_t>(pc);
    if (address == 0) return {};
    return codeFor(s, address - 1, 1);
}

std::string lineOf(const Code& code) {
    if (code.line == nullptr || code.line->line == 0) return "";
    return code.module->files[code.line->file] + ":" + std::to_string(code.line->line);
}

std::string textOf(const Code& code) {
    const std::string line = lineOf(code);
    std::string text;
    const std::uintptr_t shown = code.at + code.shownPast;
    if (code.function != nullptr) {
        text = demangled(code.function->name);
        if (line.empty()) text += " + " + std::to_string(shown - code.function->begin);
    } else {
        text = code.module->name + "+" + hex(shown);
    }
    return line.empty() ? text : text + " at " + line;
}

}  // namespace

std::string codeAt(Session& s, const void* pc) {
    const Code code = codeFor(s, pc);
    if (code.module == nullptr) return hex(reinterpret_cast<std::uintptr_t>(pc));
    return textOf(code);
}

std::string codeInImage(const unsigned char* image, size_t size, std::uintptr_t at) {
    Module module;
    module.name = "the image";
    readImage(Cursor(image, size), module);
    return textOf(codeIn(module, at - 1));
}

std::string partInImage(const unsigned char* image, size_t size, std::uintptr_t variable,
                        std::uintptr_t offset) {
    Module module;
    readImage(Cursor(image, size), module);
    return partOf(module, variable, offset);
}

std::string lineAt(Session& s, const void* pc) {
    return lineOf(codeFor(s, pc));
}

std::string instructionAt(Session& s, const void* pc) {
    const auto address = reinterpret_cast<std::uintptr_t>(pc);
    const Code code = codeFor(s, address, 0);
    return code.module != nullptr ? textOf(code) : "";
}

std::string dataAt(Session& s, const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const Module* module = moduleAt(s, at);
    if (module == nullptr) return "";
    const Symbol* variable = covering(module->data, at - module->bias);
    if (variable == nullptr) return "";
    const std::uintptr_t offset = at - module->bias - variable->begin;
    const std::string name = demangled(variable->name);
    const std::string part = partOf(*module, variable->begin, offset);
    if (!part.empty()) return name + part;
    return offset == 0 ? name : name + " + " + std::to_string(offset);
}

std::string functionAt(Session& s, const void* code) {
    const Code found = codeFor(s, code);
    return found.function != nullptr ? demangled(found.function->name) : "";
}

std::string localAt(Session& s, const void* code, const void* pc, std::intptr_t fromFrame) {
    const Code found = codeFor(s, code);
    if (found.module == nullptr) return "";
    const auto own = reinterpret_cast<std::uintptr_t>(pc);
    const std::uintptr_t at = own > found.module->bias ? own - 1 - found.module->bias : 0;
    return localIn(*found.module, found.at, at, fromFrame);
}

}  // namespace zylo::check::engine::symbols
