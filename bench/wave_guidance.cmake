vd_add_bench(bench_wave_guidance SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_guidance.cpp LIBS vd_wave_core)
