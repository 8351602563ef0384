# The fake data service is built with the tests.
if(TARGET vd_app_data_center AND TARGET vd_fake_http)
  vd_add_bench(bench_data_center_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_center_download.cpp
    LIBS vd_app_data_center vd_fake_http vd_data_center_test_fixtures)
endif()
