vd_add_bench(bench_tick_bin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tick_bin.cpp LIBS vd_tick_bin)
