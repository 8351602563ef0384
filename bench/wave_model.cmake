vd_add_bench(bench_wave_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_model.cpp LIBS vd_app_wave vd_common)
