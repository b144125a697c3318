// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reports' reader of symbols and line tables, on this program's own
// file: whole, it names a function and its line; damaged in the ways a file
// can be, it gives less, and never reads outside the image.

#include "report/symbols.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// A global whose members and elements the debug info names; visible outside
// the file, so that the compiler keeps it whole.
struct SymbolsProbe {
    int first;
    struct {
        short low;
        short high;
    } pair[3];
};
SymbolsProbe gSymbolsProbe = {1, {{2, 3}, {4, 5}, {6, 7}}};

namespace {

namespace symbols = zylo::check::engine::symbols;

// A function whose code begins at its one statement's line.
constexpr int kProbeLine = __LINE__ + 2;
[[gnu::noinline]] int probe(int x) {
    return x * 3 + 1;
}

std::vector<unsigned char> ownFile() {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uintptr_t probeAddress() {
    return reinterpret_cast<std::uintptr_t>(&probe);
}

// The address of `probe` in the program's file: its loaded address less
// the program's load bias.
std::uintptr_t probeInFile() {
    std::uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
            return 1;  // the first module is the program
        },
        &bias);
    return reinterpret_cast<std::uintptr_t>(&probe) - bias;
}

std::uintptr_t inFile(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) - (probeAddress() - probeInFile());
}

// An image that ends where an inaccessible page begins, so that a read past
// its end faults instead of passing unnoticed.
class Guarded {
  public:
    explicit Guarded(const std::vector<unsigned char>& bytes) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes.size() + page - 1) / page * page + page;
        void* mapped =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(mapped);
        mprotect(base_ + size_ - page, page, PROT_NONE);
        image_ = base_ + size_ - page - bytes.size();
        std::memcpy(image_, bytes.data(), bytes.size());
        length_ = bytes.size();
    }
    ~Guarded() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    Guarded(Guarded&&) = delete;
    Guarded& operator=(Guarded&&) = delete;

    std::string codeAt(std::uintptr_t at) const {
        return symbols::codeInImage(image_, length_, at);
    }
    std::string partOf(const void* variable, std::uintptr_t offset) const {
        return symbols::partInImage(image_, length_, inFile(variable), offset);
    }

  private:
    unsigned char* base_ = nullptr;
    unsigned char* image_ = nullptr;
    size_t size_ = 0;
    size_t length_ = 0;
};

// The section header of the section called `name` in a 64-bit image.
Elf64_Shdr* sectionOf(std::vector<unsigned char>& image, const char* name) {
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    auto* sections = reinterpret_cast<Elf64_Shdr*>(image.data() + header.e_shoff);
    const char* names =
        reinterpret_cast<const char*>(image.data() + sections[header.e_shstrndx].sh_offset);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        if (std::strcmp(names + sections[i].sh_name, name) == 0) return &sections[i];
    }
    return nullptr;
}

const std::string kProbe = "probe(int)";
const std::string kProbeAt = kProbe + " at symbols_test.cpp:" + std::to_string(kProbeLine);
// A build that sets up a frame first (as under AddressSanitizer) puts the
// function's first instruction on its opening line.
const std::string kProbeOpensAt = kProbe + " at symbols_test.cpp:" + std::to_string(kProbeLine - 1);

TEST(Symbols, NameAFunctionAndItsLineFromTheProgramsFile) {
    ASSERT_EQ(probe(1), 4);
    const std::vector<unsigned char> image = ownFile();
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    const Guarded whole(image);
    const std::string named = whole.codeAt(probeInFile() + 1);
    EXPECT_TRUE(named.find(kProbeAt) != std::string::npos ||
                named.find(kProbeOpensAt) != std::string::npos)
        << named;
}

// A damage to the image, and what must still be found after it: the
// function and its line, only the function, or neither.
struct Damage {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> apply;
    const std::string* found;  // null: neither, the image's offset form
};

// The section's size as its header says, cut to `eighths` / 8 of it.
void cutSection(std::vector<unsigned char>& image, const char* name, unsigned eighths) {
    Elf64_Shdr* section = sectionOf(image, name);
    if (section != nullptr) section->sh_size = section->sh_size / 8 * eighths;
}

void fillSection(std::vector<unsigned char>& image, const char* name, unsigned char byte) {
    const Elf64_Shdr* section = sectionOf(image, name);
    if (section != nullptr) std::memset(image.data() + section->sh_offset, byte, section->sh_size);
}

// Every few bytes of the line table replaced by a byte that reads as a long
// number, a large length or an unknown opcode.
void scatterInSection(std::vector<unsigned char>& image, const char* name) {
    const Elf64_Shdr* section = sectionOf(image, name);
    if (section == nullptr) return;
    for (size_t at = 0; at < section->sh_size; at += 7)
        image[section->sh_offset + at] = static_cast<unsigned char>(0x80U | (at & 0x7fU));
}

const Damage kDamages[] = {
    {"line table cut short", [](auto& image) { cutSection(image, ".debug_line", 3); }, &kProbe},
    {"line table past the file's end",
     [](auto& image) { sectionOf(image, ".debug_line")->sh_size = image.size(); }, &kProbe},
    {"line table of ones", [](auto& image) { fillSection(image, ".debug_line", 0xff); }, &kProbe},
    {"line table scattered", [](auto& image) { scatterInSection(image, ".debug_line"); }, &kProbe},
    {"line strings cut", [](auto& image) { cutSection(image, ".debug_line_str", 4); }, &kProbe},
    {"line table compressed",
     [](auto& image) { sectionOf(image, ".debug_line")->sh_flags |= SHF_COMPRESSED; }, &kProbe},
    {"symbol names far away",
     [](auto& image) { sectionOf(image, ".strtab")->sh_offset = ~Elf64_Off{0} - 4; }, nullptr},
    {"section headers past the end",
     [](auto& image) {
         Elf64_Ehdr header;
         std::memcpy(&header, image.data(), sizeof header);
         header.e_shoff = image.size() - 8;
         std::memcpy(image.data(), &header, sizeof header);
     },
     nullptr},
    {"the image cut in half", [](auto& image) { image.resize(image.size() / 2); }, nullptr},
};

TEST(Symbols, GiveLessButNeverReadOutsideADamagedImage) {
    std::vector<unsigned char> whole = ownFile();
    ASSERT_NE(sectionOf(whole, ".debug_line"), nullptr) << "built without a line table";
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        std::vector<unsigned char> image = whole;
        damage.apply(image);
        const std::string code = Guarded(image).codeAt(probeInFile() + 1);
        if (damage.found == nullptr) {
            EXPECT_EQ(code.rfind("the image+0x", 0), 0U) << code;
        } else {
            EXPECT_NE(code.find(*damage.found), std::string::npos) << code;
        }
    }
}

}  // namespace

namespace {

// Each byte of the probe named by its member or element, in the whole file.
TEST(Symbols, NameTheMemberOrElementOfAGlobalThatHoldsAByte) {
    const Guarded whole(ownFile());
    const auto pairAt = [](int index, bool high) {
        const auto* own = high ? &gSymbolsProbe.pair[index].high : &gSymbolsProbe.pair[index].low;
        return static_cast<std::uintptr_t>(reinterpret_cast<const char*>(own) -
                                           reinterpret_cast<const char*>(&gSymbolsProbe));
    };
    const std::pair<std::uintptr_t, std::string> kParts[] = {
        {0, ".first"},
        {2, ".first + 2"},
        {pairAt(0, false), ".pair[0].low"},
        {pairAt(1, true), ".pair[1].high"},
        {pairAt(2, true) + 1, ".pair[2].high + 1"},
    };
    for (const auto& [offset, part] : kParts)
        EXPECT_EQ(whole.partOf(&gSymbolsProbe, offset), part) << "offset " << offset;
}

// The debug info damaged: the member is found or nothing is, and nothing
// outside the image is read.
TEST(Symbols, NameNoMemberButNeverReadOutsideDamagedDebugInfo) {
    std::vector<unsigned char> whole = ownFile();
    ASSERT_NE(sectionOf(whole, ".debug_info"), nullptr) << "built without debug info";
    const std::function<void(std::vector<unsigned char>&)> kDebugDamages[] = {
        [](auto& image) { cutSection(image, ".debug_info", 3); },
        [](auto& image) { fillSection(image, ".debug_info", 0xff); },
        [](auto& image) { scatterInSection(image, ".debug_info"); },
        [](auto& image) { fillSection(image, ".debug_abbrev", 0x80); },
        [](auto& image) { scatterInSection(image, ".debug_abbrev"); },
        [](auto& image) { cutSection(image, ".debug_str", 1); },
        [](auto& image) { sectionOf(image, ".debug_info")->sh_size = image.size(); },
    };
    const std::string high = ".pair[1].high";
    const auto offset =
        static_cast<std::uintptr_t>(reinterpret_cast<const char*>(&gSymbolsProbe.pair[1].high) -
                                    reinterpret_cast<const char*>(&gSymbolsProbe));
    int damage = 0;
    for (const auto& apply : kDebugDamages) {
        SCOPED_TRACE(damage++);
        std::vector<unsigned char> image = whole;
        apply(image);
        const std::string part = Guarded(image).partOf(&gSymbolsProbe, offset);
        EXPECT_TRUE(part.empty() || part == high || part.find(" + ") != std::string::npos) << part;
    }
}

}  // namespace
