if(TARGET vd_app_wave)
  vd_add_bench(bench_wave_commands
    SOURCES ${PROJECT_SOURCE_DIR}/bench/wave_commands.cpp
    LIBS vd_app_wave vd_app_shell)
endif()
