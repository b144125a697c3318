// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Names for addresses, read from the modules' own ELF files.
//
// The loaded module that holds an address, and its load bias, come from the
// dynamic linker's list (the program itself is /proc/self/exe). Its file is
// mapped and read once: the symbol table (.symtab, which keeps static and
// hidden symbols, else .dynsym) for functions and variables, and the line
// table (.debug_line, DWARF versions 2 to 5) for the source line of each
// instruction, as ranges of addresses. The file is unmapped again; what was
// read stays for the session. Every read of the file is bounds-checked, so
// that a missing, compressed or malformed section only leaves a name or a
// line out.

#include "report/symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "search/session.h"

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

struct Module {
    std::string path;                // what the dynamic linker calls it
    std::string name;                // the file's base name, for "module+0xoffset"
    std::uintptr_t bias = 0;         // added to a file address to make a loaded one
    std::vector<Symbol> code;        // by address
    std::vector<Symbol> data;        // by address
    std::vector<LineRange> lines;    // by address
    std::vector<std::string> files;  // source files' base names
};

struct Modules {
    std::vector<Module> loaded;
};

namespace {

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
const char* stringAt(const Cursor& section, std::uint64_t offset) {
    Cursor text = section.from(offset);
    return text.bad() ? nullptr : text.string();
}

std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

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
// ELF: sections and symbols
// ---------------------------------------------------------------------------

// The section headers of a 64-bit ELF file of this machine's byte order.
struct Elf {
    Cursor file;
    std::vector<Elf64_Shdr> sections;
    Cursor names;  // the section names' string table
};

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

// A section's bytes; an empty view when it has none in the file or they are
// compressed.
Cursor contents(const Elf& elf, const Elf64_Shdr& section) {
    if (section.sh_type == SHT_NOBITS || (section.sh_flags & SHF_COMPRESSED) != 0) return {};
    return elf.file.from(section.sh_offset).take(section.sh_size);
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

// ---------------------------------------------------------------------------
// DWARF: the line table
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// The modules
// ---------------------------------------------------------------------------

void readImage(const Cursor& image, Module& module) {
    Elf elf;
    if (!readElf(image, elf)) return;
    readSymbols(elf, module);
    readLines(elf, module);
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
    const Mapping mapping(file);
    readImage(mapping.bytes(), module);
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

// A symbol's name as the source spells it. A compiler may add a suffix
// after a dot to a copy it made of a variable or a function (clang's ".0",
// g++'s ".isra.0"), which one demangler refuses and another shows as
// " (.0)": the name before it is demangled.
std::string demangled(const std::string& name) {
    const size_t dot = name.find('.');
    const bool mangled = name.rfind("_Z", 0) == 0;
    const std::string shown =
        demangledOrNot(mangled && dot != std::string::npos ? name.substr(0, dot) : name);
    return shown.empty() ? name : shown;
}

std::string hex(std::uintptr_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// What is known of the code at a return address: its module, the address
// in the module's file of the call it returns from, and what covers that.
struct Code {
    const Module* module = nullptr;
    std::uintptr_t at = 0;
    const Symbol* function = nullptr;
    const LineRange* line = nullptr;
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

Code codeFor(Session& s, const void* pc) {
    const auto address = reinterpret_cast<std::uintptr_t>(pc);
    const Module* module = address != 0 ? moduleAt(s, address - 1) : nullptr;
    if (module == nullptr) return {};
    return codeIn(*module, address - 1 - module->bias);
}

std::string lineOf(const Code& code) {
    if (code.line == nullptr || code.line->line == 0) return "";
    return code.module->files[code.line->file] + ":" + std::to_string(code.line->line);
}

std::string textOf(const Code& code) {
    const std::string line = lineOf(code);
    std::string text;
    if (code.function != nullptr) {
        text = demangled(code.function->name);
        if (line.empty()) text += " + " + std::to_string(code.at + 1 - code.function->begin);
    } else {
        text = code.module->name + "+" + hex(code.at + 1);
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

std::string lineAt(Session& s, const void* pc) {
    return lineOf(codeFor(s, pc));
}

std::string dataAt(Session& s, const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const Module* module = moduleAt(s, at);
    if (module == nullptr) return "";
    const Symbol* variable = covering(module->data, at - module->bias);
    if (variable == nullptr) return "";
    const std::uintptr_t offset = at - module->bias - variable->begin;
    const std::string name = demangled(variable->name);
    return offset == 0 ? name : name + " + " + std::to_string(offset);
}

}  // namespace zylo::check::engine::symbols
