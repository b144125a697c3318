# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Keeps the README and docs/testing.md from drifting away from the code they
# describe:
# - the README's API table names each function of the header exactly once,
#   with as many arguments as the header declares, and names no other;
# - each example the README shows as "[examples/<file>](...), without its
#   opening comment:" is that file, less its opening comment, character for
#   character;
# - the package list of docs/testing.md (between "<!-- test-packages:begin -->"
#   and "<!-- test-packages:end -->"), the one list of them, names exactly the
#   packages that the test command's scripts install;
# - the README's options table (from its "| Option" head row) lists every
#   ZYLO_ option and cache variable the build's CMake files declare, and no
#   other.
# Run as: cmake -DSOURCE_DIR=<top of the tree> -P check_docs.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${SOURCE_DIR}/README.md readme)
file(READ ${SOURCE_DIR}/include/zylo_common.h header)
set(problems "")

# argument_count(out args): the number of comma-separated arguments.
function(argument_count out args)
  string(STRIP "${args}" args)
  if(args STREQUAL "")
    set(${out} 0 PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "[^,]" "" commas "${args}")
  string(LENGTH "${commas}" count)
  math(EXPR count "${count} + 1")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# The header's functions, with their parameter counts.
string(REGEX MATCHALL "ZYLO_COMMON_API [^;(]*[ *]zyl[A-Za-z]+\\([^);]*\\)" declarations "${header}")
set(declared "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "(zyl[A-Za-z]+)\\(([^)]*)\\)" _ "${declaration}")
  set(name ${CMAKE_MATCH_1})
  argument_count(count "${CMAKE_MATCH_2}")
  list(APPEND declared ${name})
  set(declared_${name} ${count})
endforeach()

# The README's API table: from its head row to the first empty line.
string(FIND "${readme}" "| Function | Result |" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md: no API table (a row \"| Function | Result |\")")
endif()
string(SUBSTRING "${readme}" ${start} -1 table)
string(FIND "${table}" "\n\n" end)
string(SUBSTRING "${table}" 0 ${end} table)
string(REGEX MATCHALL "`zyl[A-Za-z]+\\([^)`]*\\)`" calls "${table}")
set(listed "")
foreach(call IN LISTS calls)
  string(REGEX MATCH "(zyl[A-Za-z]+)\\(([^)]*)\\)" _ "${call}")
  set(name ${CMAKE_MATCH_1})
  argument_count(count "${CMAKE_MATCH_2}")
  if(name IN_LIST listed)
    string(APPEND problems "  the API table lists ${name} twice\n")
  elseif(NOT DEFINED declared_${name})
    string(APPEND problems "  the API table lists ${name}, which the header does not declare\n")
  elseif(NOT count EQUAL declared_${name})
    string(APPEND problems
      "  the API table gives ${name} ${count} arguments, the header ${declared_${name}}\n")
  endif()
  list(APPEND listed ${name})
endforeach()
foreach(name IN LISTS declared)
  if(NOT name IN_LIST listed)
    string(APPEND problems "  the API table does not list ${name}\n")
  endif()
endforeach()

# The examples shown in full.
string(REGEX MATCHALL "\\[examples/[a-z_]+\\.cpp\\]\\([^)]*\\),[ \n]without[ \n]its[ \n]opening[ \n]comment:"
       shown "${readme}")
if(NOT shown)
  string(APPEND problems "  no example is shown as \"[examples/<file>](...), without its opening comment:\"\n")
endif()
foreach(marker IN LISTS shown)
  string(REGEX MATCH "examples/[a-z_]+\\.cpp" path "${marker}")
  string(FIND "${readme}" "${marker}" at)
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "```cpp\n" open)
  math(EXPR open "${open} + 7")
  string(SUBSTRING "${rest}" ${open} -1 rest)
  string(FIND "${rest}" "\n```" close)
  math(EXPR close "${close} + 1")
  string(SUBSTRING "${rest}" 0 ${close} block)

  file(READ ${SOURCE_DIR}/${path} source)
  string(REGEX REPLACE "^(//[^\n]*\n)+\n?" "" source "${source}")
  if(NOT block STREQUAL source)
    string(APPEND problems "  the README's copy of ${path} differs from the file\n")
  endif()
endforeach()

# The packages that the test command's scripts install: every name given to
# zylo_need_packages there, except the full measurement's.
set(installed "")
foreach(script common.sh test.sh test_arm64.sh runtime_matrix.sh consumer_test.sh
                  doc_commands_test.sh bench.sh checker_bench.sh)
  file(STRINGS ${SOURCE_DIR}/scripts/${script} lines REGEX "zylo_need_packages [a-z]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#" OR line MATCHES "\"\\$mode\" = full")
      continue()
    endif()
    string(REGEX MATCH "zylo_need_packages [a-z0-9+.: -]+" names "${line}")
    string(REGEX REPLACE "^zylo_need_packages +| +$" "" names "${names}")
    string(REGEX REPLACE " +" ";" names "${names}")
    list(APPEND installed ${names})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES installed)
list(SORT installed)

# packages_listed(out page): the packages a page lists between its markers.
function(packages_listed out page)
  file(READ ${SOURCE_DIR}/${page} text)
  string(FIND "${text}" "<!-- test-packages:begin -->" begin)
  string(FIND "${text}" "<!-- test-packages:end -->" end)
  if(begin EQUAL -1 OR end LESS begin)
    set(${out} "no package list" PARENT_SCOPE)
    return()
  endif()
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${text}" ${begin} ${length} text)
  string(REGEX MATCHALL "`[a-z0-9][a-z0-9+.:-]*`" names "${text}")
  string(REPLACE "`" "" names "${names}")
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

foreach(page docs/testing.md)
  packages_listed(listed "${page}")
  if(NOT listed STREQUAL installed)
    string(REPLACE ";" " " listed "${listed}")
    string(REPLACE ";" " " shown "${installed}")
    string(APPEND problems "  ${page} lists the packages: ${listed}\n"
                           "    the test command installs: ${shown}\n")
  endif()
endforeach()

# The options the build declares: option() and cache variables named ZYLO_,
# in its CMake files (a folder with a project() of its own, such as the
# consumer test's, is another build).
file(GLOB_RECURSE cmake_files ${SOURCE_DIR}/*/CMakeLists.txt)
file(GLOB modules ${SOURCE_DIR}/cmake/*.cmake)
set(options_declared "")
foreach(cmake_file IN ITEMS ${SOURCE_DIR}/CMakeLists.txt LISTS modules cmake_files)
  # Build trees (and what tests unpack there while this runs) are not the
  # build's own files.
  string(FIND "${cmake_file}" "${SOURCE_DIR}/build/" in_build)
  if(in_build EQUAL 0)
    continue()
  endif()
  file(READ ${cmake_file} text)
  if(NOT cmake_file STREQUAL "${SOURCE_DIR}/CMakeLists.txt" AND text MATCHES "(^|\n)project\\(")
    continue()
  endif()
  string(REGEX MATCHALL "option\\((ZYLO_[A-Z0-9_]+)|set\\((ZYLO_[A-Z0-9_]+) [^)]*CACHE" found
         "${text}")
  foreach(declaration IN LISTS found)
    string(REGEX MATCH "ZYLO_[A-Z0-9_]+" name "${declaration}")
    list(APPEND options_declared ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES options_declared)
list(SORT options_declared)
string(FIND "${readme}" "| Option (" start)
if(start EQUAL -1)
  string(APPEND problems "  README.md has no options table (a row \"| Option (...\")\n")
else()
  string(SUBSTRING "${readme}" ${start} -1 table)
  string(FIND "${table}" "\n\n" end)
  string(SUBSTRING "${table}" 0 ${end} table)
  string(REGEX MATCHALL "\n\\| `ZYLO_[A-Z0-9_]+`" rows "${table}")
  set(options_listed "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "ZYLO_[A-Z0-9_]+" name "${row}")
    list(APPEND options_listed ${name})
  endforeach()
  list(SORT options_listed)
  if(NOT options_listed STREQUAL options_declared)
    string(REPLACE ";" " " listed "${options_listed}")
    string(REPLACE ";" " " shown "${options_declared}")
    string(APPEND problems "  the README's options table lists: ${listed}\n"
                           "    the build declares: ${shown}\n")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "The documentation has drifted from the code:\n${problems}")
endif()
list(LENGTH declared functions)
list(LENGTH installed packages)
message(STATUS "The README's API table lists the header's ${functions} functions, its "
               "examples match their files, docs/testing.md lists the ${packages} packages "
               "the test command installs, and the options table the build's options")
