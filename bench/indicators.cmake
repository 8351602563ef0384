vd_add_bench(bench_indicators SOURCES ${CMAKE_CURRENT_LIST_DIR}/indicators.cpp LIBS vd_indicators vd_tick_bin vd_app_chart)
