# The page's WebAssembly modules. A library that ships one declares it beside its
# own sources with vd_wasm_module(); the page build (app/src/shell) takes every
# declared module from the global properties VD_PAGE_WASM_MODULES (the files)
# and VD_PAGE_WASM_TARGETS (the targets that build them).
#
# vd_wasm_module(NAME SCRIPT script.sh OUTPUT out.wasm [WORK dir] INPUTS path...)
# runs `bash script.sh <source root> out.wasm [dir]` whenever a file below one of
# the INPUTS changes. The INPUTS are the ones the script's cache key reads
# (cmake/wasm_cache.sh), so the build and the cache agree on what the module is
# made of. Only builds of the application (VD_BUILD_APP) build modules, and
# they need emscripten: without em++ they stop at configure time.
function(vd_wasm_module name)
  cmake_parse_arguments(W "" "SCRIPT;OUTPUT;WORK" "INPUTS" ${ARGN})
  if(NOT VD_BUILD_APP)
    return()
  endif()
  find_program(VD_EMXX em++)
  if(NOT VD_EMXX)
    message(FATAL_ERROR "em++ not found: the page's WebAssembly modules are built with emscripten "
                        "(Debian package: emscripten; `make setup` installs it)")
  endif()
  set(depends "${W_SCRIPT}" "${PROJECT_SOURCE_DIR}/cmake/wasm_cache.sh")
  foreach(input IN LISTS W_INPUTS)
    if(IS_DIRECTORY "${input}")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS "${input}/*")
      list(APPEND depends ${found})
    else()
      list(APPEND depends "${input}")
    endif()
  endforeach()
  set(work_arg "")
  if(W_WORK)
    set(work_arg "${W_WORK}")
  endif()
  add_custom_command(
    OUTPUT "${W_OUTPUT}"
    COMMAND bash "${W_SCRIPT}" "${PROJECT_SOURCE_DIR}" "${W_OUTPUT}" ${work_arg}
    DEPENDS ${depends}
    COMMENT "Building the ${name} WebAssembly module"
    VERBATIM)
  # A custom command's output is built only through a target of its own folder:
  # this target carries it to the page build in another one.
  string(MAKE_C_IDENTIFIER "vd_wasm_${name}" target)
  add_custom_target(${target} DEPENDS "${W_OUTPUT}")
  set_property(GLOBAL APPEND PROPERTY VD_PAGE_WASM_MODULES "${W_OUTPUT}")
  set_property(GLOBAL APPEND PROPERTY VD_PAGE_WASM_TARGETS ${target})
endfunction()
