if(TARGET vd_app_wave)
  find_package(ZLIB REQUIRED)
  vd_add_bench(bench_wave_transport SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_transport.cpp LIBS vd_app_wave ZLIB::ZLIB)
endif()
