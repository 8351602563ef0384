vd_add_bench(bench_health SOURCES ${CMAKE_CURRENT_LIST_DIR}/health.cpp LIBS vd_app_health)
