// The address sanitizer's defaults for every test program of the sanitizer
// build (cmake/Testing.cmake). The undefined-behaviour sanitizer stops at a
// finding with a trap instruction (CMakeLists.txt); with handle_sigill the
// address sanitizer reports that trap with its stack, file and line, instead of
// the program dying of SIGILL with no report. ASAN_OPTIONS still overrides it.
extern "C" __attribute__((no_sanitize_address, visibility("default"))) const char* __asan_default_options() {
  return "handle_sigill=1";
}
