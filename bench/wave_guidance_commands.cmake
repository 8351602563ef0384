if(TARGET vd_app_wave)
  vd_add_bench(bench_wave_guidance_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_guidance_commands.cpp LIBS vd_app_wave)
endif()
