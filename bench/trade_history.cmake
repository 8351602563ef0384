if(TARGET vd_app_trade_history)
  vd_add_bench(bench_trade_history SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_history.cpp LIBS vd_app_trade_history)
endif()
