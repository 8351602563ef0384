vd_add_bench(bench_wave_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_search.cpp LIBS vd_wave_core vd_wave_core_fixtures)
