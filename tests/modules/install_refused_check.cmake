# Installs a test build (QV_AUTOMATION) into a fresh prefix and checks that the install stops with
# its message before anything is copied. Run by CTest with BUILD_DIR and PREFIX.

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "cmake --install of a test build succeeded:\n${out}${err}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
if(NOT said MATCHES "Cannot install a test build \\(QV_AUTOMATION=ON\\)")
  message(FATAL_ERROR "cmake --install failed (${rc}) without saying why:\n${out}${err}")
endif()
if(said MATCHES "-- (Installing|Up-to-date): ")
  message(FATAL_ERROR "cmake --install copied files before it stopped:\n${out}${err}")
endif()

file(GLOB_RECURSE left LIST_DIRECTORIES true "${PREFIX}/*")
if(EXISTS "${PREFIX}")
  message(FATAL_ERROR "the refused install left ${PREFIX} behind: ${left}")
endif()
