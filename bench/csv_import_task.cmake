if(TARGET vd_app_csv_import)
  vd_add_bench(bench_csv_import_task SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_import_task.cpp
    LIBS vd_app_csv_import vd_app_local_index vd_app_replay vd_app_dispatch vd_app_catalog vd_tick_bin)
endif()
