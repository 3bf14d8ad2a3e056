# The libraries of the Windows build: FFmpeg's and the ones it is built on
# (libass, dav1d, libvorbis, libgsm...), static, made from Debian's source
# packages by scripts/windows-libraries.sh into folders outside the build
# (once each; later configures find them there).  Given a folder in
# DPG_WINDOWS_LIBRARIES, that one is used instead: either a list made by the
# script (libraries.txt naming the folders) or one folder where FFmpeg and
# its libraries are installed together, with their pkg-config files; OFF
# builds selvik.exe without the encoder.
#
# Sets FFMPEG_FOUND and, when found, the target windows_libraries (linked
# with every archive, in pkg-config's order, and giving windows_libraries.h:
# the names and versions of the libraries linked) and
# DPG_WINDOWS_LIBRARIES_FOUND (the list's folder, for the zip's texts).
set(DPG_WINDOWS_LIBRARIES "" CACHE STRING
    "Static libraries for Windows (empty: made by scripts/windows-libraries.sh; OFF: none)")
set(FFMPEG_FOUND OFF)

set(list_folder "${DPG_WINDOWS_LIBRARIES}")
if(list_folder STREQUAL "")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-libraries.sh
                  OUTPUT_VARIABLE script_output RESULT_VARIABLE script_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(script_result EQUAL 0)
    string(REGEX REPLACE ".*\n" "" list_folder "${script_output}")
  else()
    set(list_folder "")
    set(why "scripts/windows-libraries.sh could not make them (its messages are above)")
  endif()
elseif(NOT list_folder)
  set(list_folder "")
  set(why "DPG_WINDOWS_LIBRARIES is ${DPG_WINDOWS_LIBRARIES}")
endif()

# The rows of libraries.txt (name, package, version, licence, linked, for,
# folder), each a list; the folders to search.
set(library_rows "")
set(folders "")
if(list_folder AND EXISTS "${list_folder}/libraries.txt")
  file(STRINGS "${list_folder}/libraries.txt" lines REGEX "^[^#]")
  foreach(line ${lines})
    string(REPLACE "\t" ";" row "${line}")
    list(GET row 6 folder)
    list(APPEND folders "${folder}")
    string(REPLACE ";" "|" row "${row}")
    list(APPEND library_rows "${row}")
  endforeach()
elseif(list_folder)
  set(folders "${list_folder}")
endif()

set(ffmpeg_modules libavfilter libavformat libavcodec libswscale libswresample libavutil)
if(list_folder)
  find_program(PKG_CONFIG_PROGRAM pkg-config)
  set(pkg_config_libdir "")
  foreach(folder ${folders})
    list(APPEND pkg_config_libdir "${folder}/lib/pkgconfig")
  endforeach()
  string(REPLACE ";" ":" pkg_config_libdir "${pkg_config_libdir}")
  if(NOT PKG_CONFIG_PROGRAM)
    set(why "no pkg-config program")
  else()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pkg_config_libdir} PKG_CONFIG_PATH=
              ${PKG_CONFIG_PROGRAM} --static --libs ${ffmpeg_modules}
      OUTPUT_VARIABLE link_flags ERROR_VARIABLE pkg_config_error RESULT_VARIABLE pkg_config_result
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pkg_config_libdir} PKG_CONFIG_PATH=
              ${PKG_CONFIG_PROGRAM} --static --cflags-only-I ${ffmpeg_modules}
      OUTPUT_VARIABLE include_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(pkg_config_result EQUAL 0)
      set(FFMPEG_FOUND ON)
    else()
      string(STRIP "${pkg_config_error}" pkg_config_error)
      set(why "pkg-config finds no FFmpeg in ${list_folder}: ${pkg_config_error}")
    endif()
  endif()
endif()

if(NOT FFMPEG_FOUND)
  message(NOTICE "selvik.exe is built without the encoder: no FFmpeg libraries for Windows (${why}).")
  return()
endif()

# Each -lNAME as its archive when one of the -L folders or the libraries'
# own has it (so the link takes the static library; FFmpeg names libgsm
# without its folder), else as a system library; in pkg-config's order,
# which is the order a static link needs.
separate_arguments(link_flags UNIX_COMMAND "${link_flags}")
set(search_folders "")
foreach(folder ${folders})
  list(APPEND search_folders "${folder}/lib")
endforeach()
set(link_items "")
foreach(flag ${link_flags})
  if(flag MATCHES "^-L(.+)")
    list(APPEND search_folders "${CMAKE_MATCH_1}")
  elseif(flag MATCHES "^-l(.+)")
    set(name "${CMAKE_MATCH_1}")
    set(item "${name}")
    foreach(folder ${search_folders})
      if(EXISTS "${folder}/lib${name}.a")
        set(item "${folder}/lib${name}.a")
        break()
      endif()
    endforeach()
    list(APPEND link_items "${item}")
  elseif(NOT flag STREQUAL "-pthread")
    list(APPEND link_items "${flag}")
  endif()
endforeach()
separate_arguments(include_flags UNIX_COMMAND "${include_flags}")
set(include_folders "")
foreach(flag ${include_flags})
  if(flag MATCHES "^-I(.+)")
    list(APPEND include_folders "${CMAKE_MATCH_1}")
  endif()
endforeach()

# windows_libraries.h: the libraries linked into selvik.exe, name and
# version (Debian's), for its --version.
set(entries "")
set(count 0)
foreach(row ${library_rows})
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 2 version)
  list(GET row 4 is_linked)
  if(is_linked STREQUAL "yes")
    string(APPEND entries "    {\"${name}\", \"${version}\"},\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
set(generated "${PROJECT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${generated}/windows_libraries.h" @ONLY CONTENT
"// Made by cmake/windows-libraries.cmake from @list_folder@/libraries.txt.
#pragma once
#include <array>
#include <string_view>

namespace dpg {

struct WindowsLibrary {
  std::string_view name;
  std::string_view version;  // Debian's version of its source package
};

// The libraries linked into selvik.exe.
inline constexpr std::array<WindowsLibrary, @count@> kWindowsLibraries{{
@entries@}};

}  // namespace dpg
")

add_library(windows_libraries INTERFACE IMPORTED)
target_include_directories(windows_libraries INTERFACE ${include_folders} "${generated}")
target_link_libraries(windows_libraries INTERFACE ${link_items})
set(DPG_WINDOWS_LIBRARIES_FOUND "${list_folder}")
set(DPG_WINDOWS_LIBRARY_ROWS "${library_rows}")
message(STATUS "Libraries for Windows: ${list_folder}")
