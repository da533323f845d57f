# One step of the user-interface build, run by native/config/CMakeLists.txt:
#   cmake -DSTEP=install -DNPM=… -DUI_DIR=… -DSTAMP=… -P ui_build.cmake
#   cmake -DSTEP=build -DNPM=… -DUI_DIR=… -DOUT_DIR=… -DSTAMP=… -P ui_build.cmake
# install: `npm ci`, unless ui/node_modules already holds exactly this
#          package-lock.json (another build directory installed it).
# build:   `npm run build` (type check, then Vite) into OUT_DIR.
# Every build directory shares ui/node_modules, and `npm ci` deletes it first,
# so the steps of all build directories take turns under one machine-wide lock.
# STAMP is touched only after success.
cmake_minimum_required(VERSION 3.25)

foreach(var STEP NPM UI_DIR STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ui_build.cmake needs -D${var}=…")
  endif()
endforeach()

string(MD5 ui_key "${UI_DIR}")
set(lock "/tmp/wendrix-ui-${ui_key}.lock")
file(LOCK "${lock}" GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE lock_error)
if(lock_error)
  message(FATAL_ERROR "cannot take the UI build lock ${lock}: ${lock_error}")
endif()

if(STEP STREQUAL "install")
  set(installed "${UI_DIR}/node_modules/.wendrix-installed-package-lock.json")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${UI_DIR}/package-lock.json" "${installed}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(differs)
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "npm ci failed in ${UI_DIR} (${failed})")
    endif()
    file(COPY_FILE "${UI_DIR}/package-lock.json" "${installed}")
  endif()
elseif(STEP STREQUAL "build")
  if(NOT DEFINED OUT_DIR)
    message(FATAL_ERROR "ui_build.cmake STEP=build needs -DOUT_DIR=…")
  endif()
  # npm appends the arguments after "--" to the script's last command, `vite build`.
  execute_process(COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the user interface build (npm run build in ${UI_DIR}) failed (${failed})")
  endif()
else()
  message(FATAL_ERROR "ui_build.cmake: unknown STEP '${STEP}' (install or build)")
endif()

file(TOUCH "${STAMP}")
