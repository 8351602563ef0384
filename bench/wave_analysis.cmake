if(TARGET vd_app_wave)
  find_package(ZLIB REQUIRED)
  vd_add_bench(bench_wave_analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_analysis.cpp LIBS vd_app_wave ZLIB::ZLIB)
endif()
