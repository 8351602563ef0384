vd_add_bench(bench_sha256 SOURCES ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp LIBS vd_common)
