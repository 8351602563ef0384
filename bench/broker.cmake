# nlohmann/json (the serialisation baseline) comes in through vd_common.
vd_add_bench(bench_broker SOURCES ${CMAKE_CURRENT_LIST_DIR}/broker.cpp LIBS vd_broker_core)
