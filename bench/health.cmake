if(TARGET vd_shell_test_support)
  vd_add_bench(bench_health SOURCES ${CMAKE_CURRENT_LIST_DIR}/health.cpp
    LIBS vd_app_health vd_app_host vd_shell_test_support)
  target_compile_options(bench_health PRIVATE -Wno-null-dereference)
endif()
