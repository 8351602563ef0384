vd_add_bench(bench_wave_combination SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_combination.cpp LIBS vd_wave_core)
