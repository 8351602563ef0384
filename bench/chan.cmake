vd_add_bench(bench_chan SOURCES ${CMAKE_CURRENT_LIST_DIR}/chan.cpp LIBS vd_chan_core vd_app_chan)
