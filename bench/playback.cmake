if(TARGET vd_app_page_assets)
  vd_add_bench(bench_playback
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback.cpp
    LIBS vd_app_replay vd_app_page_assets vd_app_shell vd_shell_test_support)
  target_compile_options(bench_playback PRIVATE -Wno-null-dereference)
endif()
