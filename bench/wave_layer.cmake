if(TARGET vd_app_wave)
  vd_add_bench(bench_wave_layer SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_layer.cpp LIBS vd_app_wave vd_app_replay vd_wave_core_fixtures)
endif()
