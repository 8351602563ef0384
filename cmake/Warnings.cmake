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

# GCC 12's flow-based null-dereference analysis reports paths that cannot happen
# inside Boost.Asio's scheduler (and the brotli and JSON code inlined with it)
# once they are inlined into our code: the targets that compile those headers
# into their own code turn the warning off here, in one place, and keep every
# other warning.
function(vd_no_null_dereference_warning)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -Wno-null-dereference)
    endif()
  endforeach()
endfunction()
