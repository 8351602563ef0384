find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
vd_add_bench(bench_tick_pack SOURCES ${CMAKE_CURRENT_LIST_DIR}/tick_pack.cpp LIBS vd_tick_bin PkgConfig::ZSTD)
