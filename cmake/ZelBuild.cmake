# Shared build settings and the helpers every folder uses.

find_program(ZEL_CCACHE ccache)
if(ZEL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZEL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZEL_CCACHE})
endif()

# Object files must not depend on where the clone lies, so that a fresh clone reuses the cache.
add_compile_options(
  -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.
  -fdebug-prefix-map=${CMAKE_BINARY_DIR}=build
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# The one set of warnings for every target of ours: libraries, the executable, tests,
# benchmarks and fuzz targets.
set(ZEL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# GCC 12 at -O3 (the benchmarks' release build) warns of overlapping copies inside its own
# inlined std::string concatenation, where none can happen.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZEL_WARNINGS $<$<CONFIG:Release>:-Wno-restrict>)
endif()
if(ZEL_WERROR)
  list(APPEND ZEL_WARNINGS -Werror)
endif()

if(ZEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis under the sanitizers reports std::regex's own members as maybe
  # uninitialized; the plain trees keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# -DZEL_FUZZ=ON (make fuzz): every library instrumented for coverage and the sanitizers, so
# the fuzzers see and check the parsers' own code, not only the targets' files.
if(ZEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# -DZEL_TSAN=ON (make test TSAN=1): ThreadSanitizer, in a tree of its own; it cannot be
# combined with ZEL_SANITIZE.
if(ZEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# FFmpeg: headers only for the product (the libraries are loaded at run time);
# tests and benchmarks may link them to compare against.
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
add_library(zel_ffmpeg_headers INTERFACE)
target_include_directories(zel_ffmpeg_headers SYSTEM INTERFACE
  ${AVUTIL_INCLUDE_DIRS} ${AVCODEC_INCLUDE_DIRS} ${AVFORMAT_INCLUDE_DIRS}
  ${SWSCALE_INCLUDE_DIRS} ${SWRESAMPLE_INCLUDE_DIRS})

# Subtitle rendering: libass with FreeType, and zlib for the font cache; linked directly.
pkg_check_modules(LIBASS REQUIRED IMPORTED_TARGET libass)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)

# zel_add_library(NAME SOURCES_DIR DEPS...): one library per subsystem folder.
# Sources are the folder's .cpp files (not its sub-folders, which are libraries of their own).
function(zel_add_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# zel_add_test_suite(FOLDER LIBS...): one GoogleTest executable per folder of tests/,
# labelled with the folder's name, run by scripts/run-test in a private HOME and XDG tree.
# Suites whose folder holds a file named NEEDS_DISPLAY run on a private Xvfb when no display exists.
find_package(GTest REQUIRED)
# What several suites share (tests/support/: disc and clip makers, fixtures, checks), included
# as "support/<name>.h".
add_library(zel_test_support INTERFACE)
target_include_directories(zel_test_support INTERFACE ${CMAKE_SOURCE_DIR}/tests)

function(zel_add_test_suite folder)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe test_${folder})
  # Every program names and ends a test that hangs (tests/test_watchdog.cpp), and started by
  # hand runs itself through scripts/run-test as ctest does (tests/test_environment.cpp).
  add_executable(${exe} ${srcs} ${CMAKE_SOURCE_DIR}/tests/test_watchdog.cpp
                 ${CMAKE_SOURCE_DIR}/tests/test_environment.cpp)
  target_compile_options(${exe} PRIVATE ${ZEL_WARNINGS})
  target_compile_options(${exe} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/zel_test_paths.h)
  target_link_libraries(${exe} PRIVATE ${ARGN} zel_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(display "")
  set(needsDisplay 0)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/NEEDS_DISPLAY)
    set(display "--display")
    set(needsDisplay 1)
  endif()
  # Only this one object names the clone's folder; the other test objects stay in the cache.
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/test_environment.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               "ZEL_TEST_RUN_SCRIPT=\"${CMAKE_SOURCE_DIR}/scripts/run-test\"" ZEL_TEST_NEEDS_DISPLAY=${needsDisplay})
  # A file named STARTS_PROCESSES lists (as gtest patterns) the tests that start programs through
  # QProcess: they run each in a process of its own, as the entry FOLDER_processes, and the
  # entry FOLDER runs the others in one process (the file says why).
  set(filter "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/STARTS_PROCESSES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/STARTS_PROCESSES)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/STARTS_PROCESSES patterns REGEX "^[^#]")
    list(JOIN patterns ":" patterns)
    set(filter "--gtest_filter=-${patterns}")
    add_test(NAME ${folder}_processes
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test ${display} --each $<TARGET_FILE:${exe}>
              "--gtest_filter=${patterns}")
    set_tests_properties(${folder}_processes PROPERTIES LABELS ${folder} TIMEOUT 1800)
  endif()
  add_test(NAME ${folder}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test ${display} $<TARGET_FILE:${exe}> ${filter})
  set_tests_properties(${folder} PROPERTIES LABELS ${folder} TIMEOUT 1800)
endfunction()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
# Kept apart from build_info.h: it names folders of this clone, so only the few files that
# need them miss the compiler cache in a fresh clone.
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_paths.h.in ${CMAKE_BINARY_DIR}/generated/build_paths.h @ONLY)
