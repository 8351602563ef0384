vd_add_bench(bench_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay.cpp LIBS vd_app_replay)
