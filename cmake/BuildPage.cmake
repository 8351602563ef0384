# Builds the page with Vite into OUT_DIR (cmake -P script, run by the build),
# with the packages that setup installed. Files in EXTRA_ASSETS (optional, separated by
# ":"; the WebAssembly modules built from our libraries) are handed to Vite,
# which emits them under its hashed asset names and tells the page those names.
foreach(v PAGE_DIR OUT_DIR STAMP)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "BuildPage.cmake: ${v} is not set")
  endif()
endforeach()

find_program(NPM npm REQUIRED)
# Installing the page's packages is setup's work (scripts/setup.sh runs npm ci);
# the build only uses them, and says so when they are missing or older than the
# lock file.
set(install_stamp "${PAGE_DIR}/node_modules/.install-stamp")
if(NOT EXISTS "${install_stamp}" OR "${PAGE_DIR}/package-lock.json" IS_NEWER_THAN "${install_stamp}")
  message(FATAL_ERROR "page: its packages are not installed or older than package-lock.json; "
                      "run `make setup` (npm ci in ${PAGE_DIR})")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "VOMARDESK_PAGE_OUT=${OUT_DIR}" "VOMARDESK_PAGE_WASM=${EXTRA_ASSETS}"
                        "${NPM}" run --silent build
  WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "page: build failed (${rc})")
endif()
file(TOUCH "${STAMP}")
