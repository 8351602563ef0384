vd_add_bench(bench_bars SOURCES ${CMAKE_CURRENT_LIST_DIR}/bars.cpp LIBS vd_app_bars)
