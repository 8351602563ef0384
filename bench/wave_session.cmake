if(TARGET vd_app_wave)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  vd_add_bench(bench_wave_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_session.cpp LIBS vd_app_wave OpenSSL::Crypto)
endif()
