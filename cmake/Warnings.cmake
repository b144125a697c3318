# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# zylo_set_warnings(target): the warning set every target of the project uses.
# ZYLO_WARNINGS_AS_ERRORS (on in CI) turns them into errors.
function(zylo_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
                                           -Wshadow)
  if(ZYLO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
