if(TARGET vd_app_wave)
  vd_add_bench(bench_wave_global SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_global.cpp LIBS vd_app_wave)
endif()
