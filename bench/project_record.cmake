if(TARGET vd_app_project)
  vd_add_bench(bench_project_record
    SOURCES ${CMAKE_SOURCE_DIR}/bench/project_record.cpp ${CMAKE_SOURCE_DIR}/app/src/project/tests/test_records.cpp
    LIBS vd_app_project)
  target_include_directories(bench_project_record PRIVATE "${CMAKE_SOURCE_DIR}/app/src/project/tests")
endif()
