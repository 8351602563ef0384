if(TARGET vd_project_test_records)
  vd_add_bench(bench_project_record
    SOURCES ${PROJECT_SOURCE_DIR}/bench/project_record.cpp
    LIBS vd_app_project vd_project_test_records)
endif()
