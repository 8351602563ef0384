# vd_app_module(NAME SOURCES ... LIBS ...): one module library of the application.
function(vd_app_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  if(NOT VD_BUILD_APP)
    # Built only when a selected test links it.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/app/src")
  target_link_libraries(${name} PUBLIC ${M_LIBS})
  vd_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY VD_APP_MODULE_TARGETS ${name})
endfunction()
