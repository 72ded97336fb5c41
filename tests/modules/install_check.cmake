# Installs the build tree into a fresh prefix and checks that the executable, the desktop entry and
# the icons are where the desktop looks for them. Run by CTest with BUILD_DIR, PREFIX, BINDIR,
# DATADIR and SOURCE_DIR.

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

execute_process(COMMAND test -x "${PREFIX}/${BINDIR}/qorv_vantora" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no executable ${PREFIX}/${BINDIR}/qorv_vantora")
endif()

set(entry "${PREFIX}/${DATADIR}/applications/org.qorv.vantora.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no desktop entry ${entry}")
endif()
execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${entry} (${rc}):\n${out}${err}")
endif()
# The program's windows are classed by the entry's name, and it ends a launch's startup notification.
file(STRINGS "${entry}" lines)
foreach(key "StartupNotify=true" "StartupWMClass=org.qorv.vantora")
  list(FIND lines "${key}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} does not say ${key}")
  endif()
endforeach()

# Each icon file in its hicolor size, as the identifier's name.
foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=128x128@2")
  string(REPLACE "=" ";" icon "${icon}")
  list(GET icon 0 source)
  list(GET icon 1 size)
  set(installed "${PREFIX}/${DATADIR}/icons/hicolor/${size}/apps/org.qorv.vantora.png")
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "no icon ${installed}")
  endif()
  file(SHA256 "${installed}" got)
  file(SHA256 "${SOURCE_DIR}/icons/${source}" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${installed} is not icons/${source}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
