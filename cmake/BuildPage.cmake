# Builds the page with Vite into OUT_DIR (cmake -P script, run by the build).
# Installs the page's packages from the committed lock file first when they
# are missing or older than it. Files in EXTRA_ASSETS (optional, separated by
# ":"; the WebAssembly modules built from our libraries) are handed to Vite,
# which emits them under its hashed asset names and tells the page those names.
foreach(v PAGE_DIR OUT_DIR STAMP)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "BuildPage.cmake: ${v} is not set")
  endif()
endforeach()

find_program(NPM npm REQUIRED)
set(install_stamp "${PAGE_DIR}/node_modules/.install-stamp")
set(need_install TRUE)
if(EXISTS "${install_stamp}")
  if(NOT "${PAGE_DIR}/package-lock.json" IS_NEWER_THAN "${install_stamp}")
    set(need_install FALSE)
  endif()
endif()
if(need_install)
  message(STATUS "page: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "page: npm ci failed (${rc})")
  endif()
  file(TOUCH "${install_stamp}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "VOMARDESK_PAGE_OUT=${OUT_DIR}" "VOMARDESK_PAGE_WASM=${EXTRA_ASSETS}"
                        "${NPM}" run --silent build
  WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "page: build failed (${rc})")
endif()
file(TOUCH "${STAMP}")
