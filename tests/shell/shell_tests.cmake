# The stored front end is checked against the very files its table was made from, and its script
# hashes against SHA-256 computed here.
find_package(OpenSSL REQUIRED)
get_target_property(QV_UI_OUT qv_shell QV_UI_OUT)
target_compile_definitions(shell_tests PRIVATE QV_UI_OUT="${QV_UI_OUT}")
target_link_libraries(shell_tests PRIVATE OpenSSL::Crypto)

# The icon test decodes icons/32x32.png itself to compare it with the embedded pixels.
find_package(PNG REQUIRED)
target_link_libraries(shell_tests PRIVATE PNG::PNG)
target_compile_definitions(shell_tests PRIVATE QV_WINDOW_ICON_PNG="${PROJECT_SOURCE_DIR}/icons/32x32.png")
