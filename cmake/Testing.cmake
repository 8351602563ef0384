# vd_add_test(NAME SOURCES a.cpp b.cpp LIBS x y LABELS sanitize tsan)
# One GoogleTest executable per library keeps link time low. Tests are found
# when ctest runs, not at build time.
if(VD_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vd_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VD_BUILD_TESTS)
    return()
  endif()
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
  endif()
  add_executable(${name} ${T_SOURCES})
  vd_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 600)
  # Labels are set after discovery by a script of our own: passed through the
  # discovery's PROPERTIES, a list keeps only its first label.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

