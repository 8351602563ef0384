# vd_app_module(NAME SOURCES ... LIBS ...): one module library of the application.
function(vd_app_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/app/src")
  target_link_libraries(${name} PUBLIC ${M_LIBS})
  vd_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY VD_APP_MODULE_TARGETS ${name})
endfunction()
