# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Finds the platform log and provides it as the target zylo::android_log.
#
# On Android the NDK's own liblog is linked by name. On Linux hosts the
# library comes from Debian's android-liblog-dev, which keeps its header under
# /usr/include/android and its library in <libdir>/android, a folder the
# loader does not search; zylo_give_android_log_runpath() records that folder
# in a target's RUNPATH so that it loads without LD_LIBRARY_PATH.

if(TARGET zylo::android_log)
  return()
endif()

add_library(zylo::android_log INTERFACE IMPORTED)

if(ANDROID)
  set_property(TARGET zylo::android_log PROPERTY INTERFACE_LINK_LIBRARIES log)
  set(ZYLO_ANDROID_LOG_DIR "")
else()
  find_path(ZYLO_ANDROID_LOG_INCLUDE_DIR android/log.h
            PATHS /usr/include/android
            NO_DEFAULT_PATH)
  find_library(ZYLO_ANDROID_LOG_LIBRARY log
               PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
               NO_DEFAULT_PATH)
  if(NOT ZYLO_ANDROID_LOG_INCLUDE_DIR OR NOT ZYLO_ANDROID_LOG_LIBRARY)
    message(FATAL_ERROR
      "The Android log library was not found. On Debian, install it with: "
      "apt-get install android-liblog-dev")
  endif()
  get_filename_component(ZYLO_ANDROID_LOG_DIR "${ZYLO_ANDROID_LOG_LIBRARY}" DIRECTORY)
  set_target_properties(zylo::android_log PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZYLO_ANDROID_LOG_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${ZYLO_ANDROID_LOG_LIBRARY}"
  )
endif()

# The build tree's copy gets the installed copy's RUNPATH as it is. Left to
# rewrite it at install time, CMake would end the build tree's with an empty
# entry, which makes the loader search the current folder.
function(zylo_give_android_log_runpath target)
  if(ZYLO_ANDROID_LOG_DIR)
    set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "${ZYLO_ANDROID_LOG_DIR}")
    set_property(TARGET ${target} PROPERTY BUILD_WITH_INSTALL_RPATH ON)
  endif()
endfunction()
