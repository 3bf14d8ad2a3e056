# FFmpeg's libraries for the Windows build: static, made from Debian's
# source package by scripts/ffmpeg-win64.sh into a folder outside the build
# (once per source version; later configures find them there).  Given a
# folder in DPG_FFMPEG_WIN64_PREFIX, that one is used instead (another
# FFmpeg, built alike); OFF builds selvik.exe without the encoder.
#
# Sets FFMPEG_FOUND and, when found, the target ffmpeg_win64 and
# DPG_FFMPEG_WIN64_FOUND_PREFIX (the folder, for the zip's texts).
set(DPG_FFMPEG_WIN64_PREFIX "" CACHE STRING
    "FFmpeg's static libraries for Windows (empty: made by scripts/ffmpeg-win64.sh; OFF: none)")
set(FFMPEG_FOUND OFF)

set(prefix "${DPG_FFMPEG_WIN64_PREFIX}")
if(prefix STREQUAL "")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/ffmpeg-win64.sh
                  OUTPUT_VARIABLE script_output RESULT_VARIABLE script_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(script_result EQUAL 0)
    string(REGEX REPLACE ".*\n" "" prefix "${script_output}")
  else()
    set(prefix "")
    set(why "scripts/ffmpeg-win64.sh could not make them (its messages are above)")
  endif()
elseif(NOT prefix)
  set(prefix "")
  set(why "DPG_FFMPEG_WIN64_PREFIX is ${DPG_FFMPEG_WIN64_PREFIX}")
endif()

set(ffmpeg_libraries avfilter avformat avcodec swscale swresample avutil)
if(prefix)
  foreach(library ${ffmpeg_libraries})
    if(NOT EXISTS "${prefix}/lib/lib${library}.a")
      set(why "${prefix} has no lib/lib${library}.a")
    endif()
  endforeach()
  if(NOT why)
    set(FFMPEG_FOUND ON)
  endif()
endif()

if(NOT FFMPEG_FOUND)
  message(NOTICE "selvik.exe is built without the encoder: no FFmpeg libraries for Windows (${why}).")
  return()
endif()

# The Windows libraries that FFmpeg's own need, as its pkg-config files list
# them (a static build lists them with its own library).
set(system_libraries "")
foreach(library ${ffmpeg_libraries})
  file(STRINGS "${prefix}/lib/pkgconfig/lib${library}.pc" lines REGEX "^Libs(.private)?:")
  string(REGEX MATCHALL "-l[^ ;]+" flags "${lines}")
  foreach(flag ${flags})
    string(SUBSTRING "${flag}" 2 -1 name)
    list(APPEND system_libraries ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES system_libraries)
list(REMOVE_ITEM system_libraries ${ffmpeg_libraries})

add_library(ffmpeg_win64 INTERFACE IMPORTED)
target_include_directories(ffmpeg_win64 INTERFACE "${prefix}/include")
set(archives "")
foreach(library ${ffmpeg_libraries})
  list(APPEND archives "${prefix}/lib/lib${library}.a")
endforeach()
target_link_libraries(ffmpeg_win64 INTERFACE ${archives} ${system_libraries})
set(DPG_FFMPEG_WIN64_FOUND_PREFIX "${prefix}")
message(STATUS "FFmpeg for Windows: ${prefix}")
