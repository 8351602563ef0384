# vd_app_module(NAME SOURCES ... LIBS ...): one module library of the application.
function(vd_app_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  if(VD_BUILD_APP)
    add_library(${name} STATIC ${M_SOURCES})
  else()
    # Tests-only builds compile a module only when a built test links it.
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${M_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/app/src")
  target_link_libraries(${name} PUBLIC ${M_LIBS})
  vd_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY VD_APP_MODULE_TARGETS ${name})
endfunction()
