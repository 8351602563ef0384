if(TARGET vd_app_wave)
  vd_add_bench(bench_wave_synthesis SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_synthesis.cpp LIBS vd_app_wave)
endif()
