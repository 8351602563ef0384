vd_add_bench(bench_wave_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_rules.cpp LIBS vd_wave_core)
