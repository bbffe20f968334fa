# CLI11, the command-line parser the companion uses: header only. Its headers are copied from
# the host's /usr/include/CLI into the build tree, so that a cross build gets just them and never
# the host's /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/header_root.cmake)
kuv_web_find_header_root(KUV_WEB_CLI11_ROOT CLI/CLI.hpp libcli11-dev)
set(kuv_web_cli11_copy ${CMAKE_BINARY_DIR}/third_party/cli11)
file(COPY ${KUV_WEB_CLI11_ROOT}/CLI DESTINATION ${kuv_web_cli11_copy})
add_library(kuv_web_cli11 INTERFACE)
# SYSTEM: its warnings are not ours to fix.
target_include_directories(kuv_web_cli11 SYSTEM INTERFACE ${kuv_web_cli11_copy})
