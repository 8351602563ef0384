if(TARGET vd_shell_test_support)
  # The server's library before the test client's: both hold the WebSocket
  # library's shared templates (unmasking a request among them), and the first
  # in the link is the one every caller runs. The test client's are built for
  # tests, not for speed; the application runs the server's.
  vd_add_bench(bench_analysis_replies
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysis_replies.cpp
    LIBS vd_app_host vd_app_chan vd_app_chart vd_app_bars vd_chan_core vd_app_shell vd_shell_test_support)
  target_compile_options(bench_analysis_replies PRIVATE -Wno-null-dereference)
endif()
