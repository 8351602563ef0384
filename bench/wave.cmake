vd_add_bench(bench_wave SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave.cpp LIBS vd_wave_core vd_wave_core_fixtures)
