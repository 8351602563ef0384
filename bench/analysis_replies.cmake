if(TARGET vd_shell_test_support)
  vd_add_bench(bench_analysis_replies
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysis_replies.cpp
    LIBS vd_app_host vd_app_chan vd_app_chart vd_app_bars vd_chan_core vd_shell_test_support)
  target_compile_options(bench_analysis_replies PRIVATE -Wno-null-dereference)
endif()
