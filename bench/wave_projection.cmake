vd_add_bench(bench_wave_projection SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_projection.cpp LIBS vd_wave_core)
