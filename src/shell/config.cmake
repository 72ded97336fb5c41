# The compiled-in configuration of the shell (included from src/CMakeLists.txt after target qv_shell).

# The updater's key reaches only the file that compiles it in; the identifier, the backend address
# and the version come from the build information header.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/config.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             QV_UPDATER_PUBKEY="${QV_UPDATER_PUBKEY}")

# The default window icon: the pixels of icons/32x32.png, decoded when the executable is built.
find_package(PNG REQUIRED)
add_executable(qv_embed_icon ${PROJECT_SOURCE_DIR}/tools/embed_icon.cpp)
target_link_libraries(qv_embed_icon PRIVATE PNG::PNG)
set(QV_WINDOW_ICON_PNG ${PROJECT_SOURCE_DIR}/icons/32x32.png)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/window_icon_rgba.cpp
  COMMAND qv_embed_icon ${QV_WINDOW_ICON_PNG} ${CMAKE_CURRENT_BINARY_DIR}/window_icon_rgba.cpp
  DEPENDS qv_embed_icon ${QV_WINDOW_ICON_PNG}
  COMMENT "Embedding the default window icon")
target_sources(qv_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/window_icon_rgba.cpp)
