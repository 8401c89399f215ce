# Shared build rules: warnings, sanitizers, and the one-library-per-folder convention.

set(KESTRANE_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The lock rules written with core/ThreadAnnotations.h; only clang checks them.
  list(APPEND KESTRANE_WARNINGS -Wthread-safety)
endif()
if(KESTRANE_WERROR)
  list(APPEND KESTRANE_WARNINGS -Werror)
endif()

if(KESTRANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (CC=clang CXX=clang++)")
  endif()
  # Every library is instrumented for coverage and checked by ASan and UBSan; only the fuzz targets link
  # libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KESTRANE_SANITIZE)
  add_compile_options(-fsanitize=${KESTRANE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KESTRANE_SANITIZE})
endif()

# Extra flags for the test code only: test programs, fixtures and benchmarks (the test command builds them at
# -O1: their code is not what ships, and -O2 cost a fifth more compile time).
set(KESTRANE_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags for the test programs, fixtures and benchmarks")
separate_arguments(KESTRANE_TEST_CXX_FLAGS_LIST UNIX_COMMAND "${KESTRANE_TEST_CXX_FLAGS}")

# kestrane_library(<target> [WINGS ...] [DEPS ...]): a static library of every source in the current
# folder and in each of its wings (sub-folders named in dependency order, lowest first).
function(kestrane_library target)
  cmake_parse_arguments(ARG "" "" "WINGS;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(wing IN LISTS ARG_WINGS)
    file(GLOB wing_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${wing}/*.cpp)
    if(NOT wing_sources)
      message(FATAL_ERROR "${target}: the wing ${wing} has no sources")
    endif()
    list(APPEND sources ${wing_sources})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${target} PRIVATE ${KESTRANE_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kestrane_test(<target> LABELS ... DEPS ... [SOURCES ...]): one GoogleTest executable; every test in it
# carries the labels so CTest can select them (unit, cups, office, gui, e2e, tsan).
function(kestrane_test target)
  cmake_parse_arguments(ARG "" "" "LABELS;DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()  # a test folder whose tests are not there yet
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${KESTRANE_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} TEST_LIST ${target}_TESTS DISCOVERY_TIMEOUT 60)
  # Labels are set after discovery: passed through its PROPERTIES, a second label would be read as the
  # next property's name.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  # Browser tests run alone: a headless browser starved by a full parallel run misses its time-outs.
  set(extra "")
  if("e2e" IN_LIST ARG_LABELS)
    set(extra " RUN_SERIAL TRUE")
  endif()
  file(WRITE "${label_script}"
       "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\"${extra})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(tsan_tests ${target})
  endif()
endfunction()
