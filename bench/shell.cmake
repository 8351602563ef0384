if(TARGET vd_app_page_assets)
  vd_add_bench(bench_shell
    SOURCES ${CMAKE_SOURCE_DIR}/bench/shell.cpp
    LIBS vd_app_page_assets vd_app_shell vd_shell_test_support)
  target_compile_options(bench_shell PRIVATE -Wno-null-dereference)
endif()
