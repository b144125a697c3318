// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Names for addresses, for the reports: the function and source line of a
// code address, the global or static variable that holds a data address.
// Each module's own file is read the first time a report needs it and kept
// for the session (Session::symbols); nothing here runs unless a report is
// written.

#ifndef ZYLO_CHECK_SRC_REPORT_SYMBOLS_H
#define ZYLO_CHECK_SRC_REPORT_SYMBOLS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zylo::check::engine {

struct Session;

namespace symbols {

// The modules a session has read so far (symbols.cpp).
struct Modules;

// How a report names the code at `pc`, a return address (the code is looked
// up at pc - 1, the call or access it returns from): "function at
// file:line" where the module has a line table for it, "function + offset"
// where only its symbols name it, "module+0xoffset" (the offset addr2line
// takes) where nothing does, and the raw address outside every module.
std::string codeAt(Session& s, const void* pc);
// Only the "file:line" of that code, the file by its base name; empty when
// the module has no line for it.
std::string lineAt(Session& s, const void* pc);
// How a report names the instruction at `pc`, a signal's program counter
// (the instruction itself, not one it returns to), in codeAt's words; empty
// outside every module.
std::string instructionAt(Session& s, const void* pc);

// The global or static variable that holds `address`: its name, with
// " + offset" when the address is not its first byte; empty when no symbol
// of the module covers it (a thread's stack, the heap).
// A byte inside a structure or an array is named by its member or element
// where the module's debug info gives the variable's type ("pair.second",
// "slots[1]").
std::string dataAt(Session& s, const void* address);

// The function whose code returns to `code` (a return address in it), by
// its symbol; empty where no symbol names it.
std::string functionAt(Session& s, const void* code);
// The local variable or parameter of that function, by the module's debug
// info, that holds the byte `fromFrame` bytes from the canonical frame
// address of the function's frame (its caller's stack pointer before the
// call): "counter", "pair.second"; `pc`, a return address in the function
// (or null), is where it was then. Empty where the debug info places none.
std::string localAt(Session& s, const void* code, const void* pc, std::intptr_t fromFrame);

// For the reader's own tests: what an ELF file's image in memory, whole or
// damaged, says of the code at `at`, a return address in the file's
// addresses, in codeAt's words.
std::string codeInImage(const unsigned char* image, size_t size, std::uintptr_t at);
// And what its debug info says of byte `offset` of the global variable at
// `variable`, in the file's addresses: its member or element, in dataAt's
// words after the variable's name (".second", "[1]").
std::string partInImage(const unsigned char* image, size_t size, std::uintptr_t variable,
                        std::uintptr_t offset);

}  // namespace symbols
}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_REPORT_SYMBOLS_H
