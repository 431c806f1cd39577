# SPDX-License-Identifier: Apache-2.0
# Asio and Beast take seconds to parse in every file that includes them. A
# few targets parse them once per build, into a precompiled header; each
# file of those targets, and of the targets that reuse one of them, takes it
# first if it includes src/pipes/asio.h, itself or through the project's own
# headers. The other files skip it: loading the large header would cost them
# more than it saves. Which files take it is decided when CMake configures: a
# file that starts including Asio later builds without it (only slower) until
# the next configure.
#
# GCC checks that a precompiled header was made with the compiling file's
# options and macros and otherwise reads the headers themselves (with a
# -Winvalid-pch warning), so the header is shared only between targets
# compiled alike.
#
# ccache caches a compilation that uses a precompiled header only with
# sloppiness pch_defines,time_macros: a ccache launcher runs with that added.

# For GCC: clang's (the fuzz build's) would also need -fno-pch-timestamp for ccache.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(default ON)
else()
  set(default OFF)
endif()
option(KELOMAR_PRECOMPILE_HEADERS "Precompile Asio and Beast for the files that include them"
       ${default})

set(KELOMAR_ASIO_HEADER ${PROJECT_SOURCE_DIR}/src/pipes/asio.h)
# Where the project's quoted includes are found, besides the includer's folder.
set(KELOMAR_INCLUDE_ROOTS ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/relay
    ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR})
set(KELOMAR_PCH_SLOPPINESS pch_defines,time_macros)

if(KELOMAR_PRECOMPILE_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 launcher)
  get_filename_component(launcher ${launcher} NAME)
  if(launcher STREQUAL "ccache")
    set(sloppiness ${KELOMAR_PCH_SLOPPINESS})
    if(DEFINED ENV{CCACHE_SLOPPINESS})
      set(sloppiness "$ENV{CCACHE_SLOPPINESS},${sloppiness}")
    endif()
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=${sloppiness}
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

# Sets RESULT to whether FILE includes the Asio header, itself or through the
# quoted includes it finds. The answers are kept for the rest of the run.
function(kelomar_includes_asio file result)
  get_property(known GLOBAL PROPERTY "kelomar_includes_asio:${file}" SET)
  if(known)
    get_property(answer GLOBAL PROPERTY "kelomar_includes_asio:${file}")
    set(${result} ${answer} PARENT_SCOPE)
    return()
  endif()
  # No until found: a cycle of includes ends here.
  set_property(GLOBAL PROPERTY "kelomar_includes_asio:${file}" FALSE)
  set(answer FALSE)
  if(file STREQUAL KELOMAR_ASIO_HEADER)
    set(answer TRUE)
  elseif(EXISTS ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(folder ${file} DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" name "${line}")
      foreach(root ${folder} ${KELOMAR_INCLUDE_ROOTS})
        if(EXISTS ${root}/${name} AND NOT IS_DIRECTORY ${root}/${name})
          get_filename_component(found ${root}/${name} ABSOLUTE)
          kelomar_includes_asio(${found} included)
          if(included)
            set(answer TRUE)
            break()
          endif()
        endif()
      endforeach()
      if(answer)
        break()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY "kelomar_includes_asio:${file}" ${answer})
  set(${result} ${answer} PARENT_SCOPE)
endfunction()

# Marks the C++ sources of TARGET that do not include the Asio header to skip
# the precompiled one, and sets TARGET to reuse FROM's, if given.
function(kelomar_finish_precompiled target from)
  if(from)
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${from})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(cxx_sources)
  set(skipped)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cpp|cxx|cc)$" AND NOT source MATCHES "^\\$<")
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      list(APPEND cxx_sources ${path})
      kelomar_includes_asio(${path} included)
      if(NOT included)
        list(APPEND skipped ${path})
      endif()
    endif()
  endforeach()
  # CMake makes a precompiled header only for a target that uses it: one that
  # makes it for others alone takes it in all its files.
  if(NOT from AND skipped STREQUAL cxx_sources)
    return()
  endif()
  if(skipped)
    set_source_files_properties(${skipped} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Runs kelomar_finish_precompiled once every target has all its sources: at
# the end of the configure run.
function(kelomar_defer_finish target from)
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                   CALL kelomar_finish_precompiled [[${target}]] [[${from}]])")
endfunction()

# kelomar_precompile_asio(TARGET [HEADER...]): TARGET makes a precompiled
# header of the Asio header and HEADER... (as target_precompile_headers
# takes them: "file.h" or <file.h>), for its own files and those of targets
# that reuse it.
function(kelomar_precompile_asio target)
  if(NOT KELOMAR_PRECOMPILE_HEADERS)
    return()
  endif()
  set(headers ${KELOMAR_ASIO_HEADER} ${ARGN})
  list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  target_precompile_headers(${target} PRIVATE ${headers})
  kelomar_defer_finish(${target} "")
endfunction()

# kelomar_reuse_precompiled_asio(TARGET FROM): TARGET's files that include
# the Asio header take FROM's precompiled header (FROM may be defined later).
# TARGET must compile with FROM's options and macros; macros of its own must
# be none that those headers look at.
function(kelomar_reuse_precompiled_asio target from)
  if(KELOMAR_PRECOMPILE_HEADERS)
    kelomar_defer_finish(${target} ${from})
  endif()
endfunction()
