vd_add_bench(bench_wave_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_model.cpp LIBS vd_app_wave vd_wave_model_test_fixtures vd_common)
