vd_add_bench(bench_structure SOURCES ${CMAKE_CURRENT_LIST_DIR}/structure.cpp LIBS vd_structure_core)
