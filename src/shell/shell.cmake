# The stored front end: the web front end (ui/) is built into a folder of the build tree, every file
# of its output is Brotli-compressed by tools/store_front_end into a generated source, and that
# source is compiled into qv_shell. The executable decompresses with libbrotli's decoder.

pkg_check_modules(QV_BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(QV_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(OpenSSL REQUIRED)

# The front end's build needs Node.js ^20.19 or >= 22.12 (Vite 8) and npm.
find_program(QV_NODE node)
find_program(QV_NPM npm)
find_program(QV_FLOCK flock)
if(NOT QV_NODE OR NOT QV_NPM OR NOT QV_FLOCK)
  message(FATAL_ERROR "The front-end build needs node, npm and flock on PATH; scripts/install-deps.sh installs them.")
endif()
execute_process(COMMAND ${QV_NODE} --version OUTPUT_VARIABLE QV_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^v([0-9]+)\\.([0-9]+)" _ "${QV_NODE_VERSION}")
if(NOT ((CMAKE_MATCH_1 EQUAL 20 AND CMAKE_MATCH_2 GREATER_EQUAL 19) OR
        (CMAKE_MATCH_1 EQUAL 22 AND CMAKE_MATCH_2 GREATER_EQUAL 12) OR CMAKE_MATCH_1 GREATER 22))
  message(FATAL_ERROR "The front-end build (Vite 8) needs Node.js ^20.19 or >= 22.12; ${QV_NODE} is "
                      "'${QV_NODE_VERSION}'. See README.md, \"Front-end build\".")
endif()

set(QV_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(QV_UI_OUT ${CMAKE_BINARY_DIR}/ui/dist)
# Every file under ui/ but node_modules and a local dist/.
file(GLOB QV_UI_INPUTS CONFIGURE_DEPENDS LIST_DIRECTORIES false ${QV_UI_DIR}/*)
file(GLOB_RECURSE QV_UI_TREE_INPUTS CONFIGURE_DEPENDS ${QV_UI_DIR}/src/* ${QV_UI_DIR}/public/*)
add_custom_command(
  OUTPUT ${QV_UI_OUT}/index.html
  COMMAND ${QV_FLOCK} ${QV_UI_DIR}
          ${CMAKE_COMMAND} -DUI_DIR=${QV_UI_DIR} -DOUT_DIR=${QV_UI_OUT} -DSTAMP=${CMAKE_BINARY_DIR}/ui/npm-ci.stamp
                           -DNPM=${QV_NPM} -P ${PROJECT_SOURCE_DIR}/tools/build_front_end.cmake
  DEPENDS ${QV_UI_INPUTS} ${QV_UI_TREE_INPUTS} ${PROJECT_SOURCE_DIR}/tools/build_front_end.cmake
  COMMENT "Building the web front end")

add_executable(store_front_end ${PROJECT_SOURCE_DIR}/tools/store_front_end.cpp)
target_link_libraries(store_front_end PRIVATE PkgConfig::QV_BROTLI_ENC OpenSSL::Crypto)

# The order of the script hashes, by chunk name: the opener's piece, the restart's piece, the main
# script, the file dialog's piece, the updater's piece.
set(QV_UI_SCRIPT_ORDER opener process index dialog updater)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/stored_front_end_data.cpp
  COMMAND store_front_end ${QV_UI_OUT} ${CMAKE_CURRENT_BINARY_DIR}/stored_front_end_data.cpp ${QV_UI_SCRIPT_ORDER}
  DEPENDS store_front_end ${QV_UI_OUT}/index.html
  COMMENT "Storing the web front end")

target_sources(qv_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/stored_front_end_data.cpp)
target_link_libraries(qv_shell PRIVATE PkgConfig::QV_BROTLI_DEC)
# Where the tests find the files the table was made from.
set_target_properties(qv_shell PROPERTIES QV_UI_OUT ${QV_UI_OUT})
