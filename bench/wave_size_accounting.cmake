vd_add_bench(bench_wave_size_accounting SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_size_accounting.cpp LIBS vd_app_wave vd_common)
