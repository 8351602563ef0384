if(TARGET vd_app_page_assets)
  vd_add_bench(bench_playback
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback.cpp ${CMAKE_SOURCE_DIR}/app/src/shell/tests/ws_test_client.cpp
    LIBS vd_app_replay vd_app_page_assets vd_app_shell)
  target_include_directories(bench_playback PRIVATE "${CMAKE_SOURCE_DIR}/app/src/shell/tests")
  target_compile_options(bench_playback PRIVATE -Wno-null-dereference)
endif()
