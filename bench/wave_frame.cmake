vd_add_bench(bench_wave_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_frame.cpp LIBS vd_wave_core vd_wave_core_fixtures)
