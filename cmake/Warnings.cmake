# Warnings for our own targets (third-party headers come in as system headers).
# The null-dereference warning comes from the optimizer's flow analysis, which the
# sanitizers' instrumentation changes: it is checked in the plain builds, where it
# reports real paths. The thread sanitizer does not model atomic_thread_fence, which
# Boost.Asio's fenced blocks use inside locks that it does see: that note is noise.
function(vd_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(NOT VD_SANITIZE)
    target_compile_options(${target} PRIVATE -Wnull-dereference)
  elseif(VD_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()
