vd_add_bench(bench_local_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_list.cpp LIBS vd_app_local_list)
