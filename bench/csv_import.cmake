vd_add_bench(bench_csv_import SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_import.cpp LIBS vd_csv_importer)
