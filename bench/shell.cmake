if(TARGET vd_app_page_assets)
  vd_add_bench(bench_shell
    SOURCES ${CMAKE_SOURCE_DIR}/bench/shell.cpp ${CMAKE_SOURCE_DIR}/app/src/shell/tests/ws_test_client.cpp
    LIBS vd_app_page_assets vd_app_shell)
  target_include_directories(bench_shell PRIVATE "${CMAKE_SOURCE_DIR}/app/src/shell/tests")
  target_compile_options(bench_shell PRIVATE -Wno-null-dereference)
endif()
