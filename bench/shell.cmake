if(TARGET vd_app_page_assets)
  vd_add_bench(bench_shell
    SOURCES ${PROJECT_SOURCE_DIR}/bench/shell.cpp
    LIBS vd_app_page_assets vd_app_shell vd_shell_test_support)
  vd_no_null_dereference_warning(bench_shell)
endif()
