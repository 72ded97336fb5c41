# Build step of the web front end (ui/), run by the build under `flock ui/`: build trees share
# ui/node_modules, so no two of them install or build at once.
#   1. `npm ci` when the lock file differs from the copy this build tree kept after its last install
#      (or node_modules is missing);
#   2. the type check;
#   3. the Vite build into OUT_DIR, a folder of the build tree.
# Usage: cmake -DUI_DIR=<ui> -DOUT_DIR=<dir> -DSTAMP=<file> -DNPM=<npm> -P build_front_end.cmake
cmake_minimum_required(VERSION 3.25)

set(lock "${UI_DIR}/package-lock.json")
set(installed FALSE)
if(EXISTS "${STAMP}" AND EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  file(READ "${lock}" wanted)
  file(READ "${STAMP}" have)
  if(wanted STREQUAL have)
    set(installed TRUE)
  endif()
endif()
if(NOT installed)
  execute_process(COMMAND "${NPM}" ci --prefer-offline --no-audit --no-fund
                  WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  configure_file("${lock}" "${STAMP}" COPYONLY)
endif()

execute_process(COMMAND "${UI_DIR}/node_modules/.bin/tsc" --noEmit
                WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${UI_DIR}/node_modules/.bin/vite" build --outDir "${OUT_DIR}" --logLevel warn
                WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
