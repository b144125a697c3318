# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Checks the protections of the shared library LIBRARY, as READELF (the
# toolchain's own readelf) shows them:
#   - a GNU_RELRO segment, and immediate binding (FLAGS BIND_NOW or FLAGS_1
#     NOW), so that the whole of the relocated data, the GOT included, is
#     read-only once the library is loaded;
#   - a GNU_STACK segment that is not executable;
#   - no text relocations;
#   - no RPATH, whose folders would come before LD_LIBRARY_PATH; a RUNPATH
#     is allowed, with no empty and no relative entry, either of which would
#     make the loader search the current folder of whatever program loads
#     the library ($ORIGIN, the library's own folder, is fine).
# Run as: cmake -DREADELF=... -DLIBRARY=... -P check_elf.cmake
foreach(variable READELF LIBRARY)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not given")
  endif()
endforeach()

function(read_elf option out)
  execute_process(COMMAND ${READELF} ${option} -W ${LIBRARY}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} ${option} failed on ${LIBRARY}:\n${errors}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

read_elf(--segments segments)
read_elf(--dynamic dynamic)
if(NOT dynamic MATCHES "Dynamic section")
  message(FATAL_ERROR "${LIBRARY} has no dynamic section:\n${dynamic}")
endif()

set(failures "")
set(runpath "")

if(NOT segments MATCHES "\n *GNU_RELRO ")
  list(APPEND failures "no GNU_RELRO segment: the relocated data stays writable")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
  list(APPEND failures "no immediate binding (FLAGS BIND_NOW or FLAGS_1 NOW): the GOT stays writable")
endif()

# Type, offset, virtual and physical address, file and memory size, then the
# flags (R, W, E) and the alignment.
set(hex "0x[0-9a-fA-F]+")
if(segments MATCHES "\n *GNU_STACK +${hex} +${hex} +${hex} +${hex} +${hex} +([RWE ]+) +${hex}")
  string(STRIP "${CMAKE_MATCH_1}" stack_flags)
  if(stack_flags MATCHES "E")
    list(APPEND failures "the stack is executable (GNU_STACK flags ${stack_flags})")
  endif()
else()
  list(APPEND failures "no GNU_STACK segment: the loader may make the stack executable")
endif()

if(dynamic MATCHES "\\(TEXTREL\\)" OR dynamic MATCHES "\\(FLAGS\\)[^\n]*TEXTREL")
  list(APPEND failures "text relocations: code pages are written at load time")
endif()
if(dynamic MATCHES "\\(RPATH\\)")
  list(APPEND failures "an RPATH is recorded (only a RUNPATH may be)")
endif()
if(dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[([^]\n]*)\\]")
  set(runpath "${CMAKE_MATCH_1}")
  if(":${runpath}:" MATCHES "::")
    list(APPEND failures "an empty entry in the RUNPATH [${runpath}]")
  endif()
  string(REPLACE ":" ";" entries "${runpath}")
  foreach(entry IN LISTS entries)
    if(NOT entry STREQUAL "" AND NOT entry MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
      list(APPEND failures "a relative entry in the RUNPATH: ${entry}")
    endif()
  endforeach()
endif()

if(failures)
  string(REPLACE ";" "\n  " shown "${failures}")
  message(FATAL_ERROR "${LIBRARY}:\n  ${shown}\n\n${segments}\n${dynamic}")
endif()
if(runpath STREQUAL "")
  set(runpath_shown "no RUNPATH")
else()
  set(runpath_shown "RUNPATH [${runpath}]")
endif()
message(STATUS "${LIBRARY}: full RELRO, immediate binding, no executable stack, "
               "no text relocations, no RPATH, ${runpath_shown}")
