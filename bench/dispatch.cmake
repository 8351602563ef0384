if(TARGET vd_app_dispatch)
  find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS headers)
  vd_add_bench(bench_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
    LIBS vd_app_dispatch vd_app_diagnostics Boost::headers)
endif()
