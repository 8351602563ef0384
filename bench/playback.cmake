if(TARGET vd_app_page_assets)
  vd_add_bench(bench_playback
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback.cpp
    LIBS vd_app_replay vd_app_page_assets vd_app_shell vd_shell_test_support)
  vd_no_null_dereference_warning(bench_playback)
endif()
