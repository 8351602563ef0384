# vd_add_test(NAME SOURCES a.cpp b.cpp LIBS x y LABELS unit sanitize tsan
#             [RELEASE_CASES Suite.Case:... RELEASE_SOURCES b.cpp] [NO_SHARED_PCH])
# One GoogleTest executable per library keeps link time low. Tests are found
# when ctest runs, not at build time.
# The labels say which builds run a test: "unit" the plain (release) build,
# "sanitize" the address and undefined-behaviour sanitizer build, "tsan" the
# thread sanitizer build. A slow test runs once, in the build that needs it:
# thread stress runs carry "tsan" only.
# Labels choose where a test runs, never whether it is built: the ordinary
# builds (debug, release) build every test, and `ctest --preset release` can run
# each of them. The test run (`make test`) runs each test once, in the build
# that needs it, so its release build sets VD_RELEASE_ALL_TESTS=OFF: a test
# that runs under the address and undefined-behaviour sanitizers is then not
# built in release as well (the sanitizer build runs every one of its cases with
# more checks), nor is a thread stress run, which the thread sanitizer build runs.
# RELEASE_CASES names (as a GoogleTest filter) the long cases of a sanitizer-run test
# whose checks a sanitizer adds nothing to (a kill-the-writer durability loop, a long
# differential of plain arithmetic): they run in the release build instead, once, and
# the sanitizer build runs the rest. RELEASE_SOURCES names the sources that hold those
# cases: a release build that leaves out the sanitizer-run tests builds the program from
# them alone, since it runs nothing else of it.
# The display of the window tests (xvfb-run's own screen, and no reset of the server
# when its last client leaves: a test that starts the window twice would otherwise meet
# the server in the middle of its reset on a busy machine, and GTK finds no display).
set(VD_XVFB_SERVER_ARGS "-screen 0 1280x1024x24 -noreset")
option(VD_RELEASE_ALL_TESTS "Build every test, whatever its labels (OFF: each test only in the build that runs it)" ON)
if(VD_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The tests' own code (test sources and their support libraries) is compiled
# at -Og: it compiles faster than at the build's level, and the time the tests
# run goes to the libraries under test, which keep the build's level. Under a
# sanitizer it compiles as fast as -O0 and runs faster.
# Nor does the test code carry the undefined-behaviour sanitizer's null-pointer
# and alignment checks: a check on each pointer use, they are nearly all of that
# sanitizer's cost in a test source, and what they would find there is found anyway: a null pointer the test follows stops it
# with the address sanitizer's report, and the code under test keeps both checks
# on every access it makes.
function(vd_test_code target)
  if(VD_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -Og -fno-sanitize=null,alignment)
  elseif(VD_SANITIZE OR CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# The headers nearly every test reads (GoogleTest, GoogleMock, JSON and the
# standard library's common ones) are parsed once per build into a precompiled
# header that every test executable reuses. Test code of all executables is compiled with the same options
# (vd_warnings, vd_test_code), which a shared header needs; a compiler that
# finds it unusable says so (-Winvalid-pch) and reads the headers itself. A
# test whose libraries bring options of their own (GTK's -pthread defines
# _REENTRANT) says NO_SHARED_PCH.
option(VD_TEST_PCH "Test executables share one precompiled header" ON)
if(VD_BUILD_TESTS AND VD_TEST_PCH)
  find_package(nlohmann_json 3.11 REQUIRED)
  add_executable(vd_test_pch EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
  target_link_libraries(vd_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_precompile_headers(vd_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional>
    <set> <string> <string_view> <thread> <vector>)
  vd_warnings(vd_test_pch)
  vd_test_code(vd_test_pch)
endif()

# The address sanitizer's defaults, compiled once and linked into every test
# program of the sanitizer build whose undefined-behaviour checks trap.
if(VD_BUILD_TESTS AND VD_SANITIZE MATCHES "undefined" AND VD_SANITIZE MATCHES "address")
  add_library(vd_asan_options OBJECT "${PROJECT_SOURCE_DIR}/cmake/asan_options.cpp")
  vd_warnings(vd_asan_options)
endif()

function(vd_add_test name)
  cmake_parse_arguments(T "NO_SHARED_PCH" "RELEASE_CASES" "SOURCES;LIBS;LABELS;RELEASE_SOURCES" ${ARGN})
  if(NOT VD_BUILD_TESTS)
    return()
  endif()
  set(filter "")
  if(VD_TEST_LABELS)
    set(wanted FALSE)
    foreach(l IN LISTS T_LABELS)
      if(l IN_LIST VD_TEST_LABELS)
        set(wanted TRUE)
      endif()
    endforeach()
    if(NOT wanted)
      return()
    endif()
    if(T_RELEASE_CASES AND "sanitize" IN_LIST VD_TEST_LABELS AND "sanitize" IN_LIST T_LABELS)
      set(filter "-${T_RELEASE_CASES}")
    endif()
  elseif(VD_RELEASE_ALL_TESTS)
    # Every test is built; its labels still say where the test run runs it.
  elseif(NOT "unit" IN_LIST T_LABELS)
    return()
  elseif("sanitize" IN_LIST T_LABELS AND NOT VD_SANITIZE)
    if(NOT T_RELEASE_CASES)
      return()
    endif()
    set(filter "${T_RELEASE_CASES}")
    set(T_LABELS unit)
    if(T_RELEASE_SOURCES)
      set(all_sources "")
      foreach(s IN LISTS T_SOURCES)
        get_filename_component(s "${s}" ABSOLUTE)
        list(APPEND all_sources "${s}")
      endforeach()
      foreach(s IN LISTS T_RELEASE_SOURCES)
        get_filename_component(s "${s}" ABSOLUTE)
        if(NOT s IN_LIST all_sources)
          message(FATAL_ERROR "vd_add_test(${name}): RELEASE_SOURCES names ${s}, which is not one of its SOURCES")
        endif()
      endforeach()
      set(T_SOURCES ${T_RELEASE_SOURCES})
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(TARGET vd_asan_options)
    target_link_libraries(${name} PRIVATE vd_asan_options)
  endif()
  vd_warnings(${name})
  vd_test_code(${name})
  vd_unity(${name} TESTS)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(TARGET vd_test_pch AND NOT T_NO_SHARED_PCH)
    target_precompile_headers(${name} REUSE_FROM vd_test_pch)
  endif()
  # Discovered tests take one label string; ctest -L matches it as a regular
  # expression, so "unit,sanitize" is selected by both "unit" and "sanitize".
  string(JOIN "," labels ${T_LABELS})
  # Listing the cases runs the executable; under a sanitizer on a small, busy machine that
  # alone can take longer than the default five seconds, which would fail the whole run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "${filter}"
                       PROPERTIES LABELS "${labels}" TIMEOUT 600)
  # A release case that is renamed or leaves its RELEASE_SOURCES would run in no build
  # (the sanitizer build leaves it out): the program built for them must list each one.
  if(T_RELEASE_SOURCES AND filter STREQUAL T_RELEASE_CASES)
    string(REPLACE ":" ";" cases "${T_RELEASE_CASES}")
    foreach(c IN LISTS cases)
      string(REGEX REPLACE "^([^.]+)\\.(.+)$" "\\1[.]\n  \\2" listed "${c}")
      add_test(NAME "${name}.lists.${c}" COMMAND ${name} --gtest_list_tests "--gtest_filter=${c}")
      set_tests_properties("${name}.lists.${c}" PROPERTIES LABELS unit PASS_REGULAR_EXPRESSION "${listed}")
    endforeach()
  endif()
endfunction()


# The cases of the unity-batch check (cmake/unity_check.py), in the plain builds.
if(VD_BUILD_TESTS AND VD_UNITY AND NOT VD_TEST_LABELS)
  add_test(NAME unity_check COMMAND "${VD_PYTHON}" "${PROJECT_SOURCE_DIR}/cmake/unity_check_test.py")
  set_tests_properties(unity_check PROPERTIES LABELS unit)
endif()

# The cases of the test run's grouping of sanitizer cases into fewer processes
# (scripts/run_cases.py), in the plain builds.
if(VD_BUILD_TESTS AND NOT VD_TEST_LABELS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME run_cases COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/run_cases_test.py")
  set_tests_properties(run_cases PROPERTIES LABELS unit TIMEOUT 300)
endif()
