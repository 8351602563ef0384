vd_add_bench(bench_csv_general SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_general.cpp LIBS vd_csv_importer)
